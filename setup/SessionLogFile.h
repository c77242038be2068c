// The session log's file, /var/log/dvksetup.log: opened for appending only when it is
// what it should be. Root writes here, so a symbolic link at the path (which would send
// the log to its target), a second name of the file (a hard link would make the log grow
// some other file) and anything but a regular file (a FIFO would block) count as a log
// that cannot be opened. A log made now is given mode 0640 whatever the umask, and the
// group that the log rotation gives it (adm) from its first line on.
#ifndef DVK_SESSIONLOGFILE_H
#define DVK_SESSIONLOGFILE_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

// Permission bits of a session log this program creates.
#define DVK_LOG_MODE 0640
// The group of the session log, as the log rotation creates it.
#define DVK_LOG_GROUP "adm"

// The group id of DVK_LOG_GROUP; (gid_t)-1 when this system has no such group.
gid_t DvkSessionLogGroup();

// Opens szPath for appending, creating it with DVK_LOG_MODE and the group gidGroup
// ((gid_t)-1: the one it gets); the descriptor, or -1 with the reason in sWhy. A file
// made now whose group cannot be set (no right to, as for root without CAP_CHOWN) keeps
// the group it got: the log is still written. An existing file keeps its mode and group.
int DvkOpenSessionLogFile(const char* szPath, gid_t gidGroup, std::string& sWhy);

// The same as a stream with the group DVK_LOG_GROUP; null with the reason in sWhy.
FILE* DvkOpenSessionLog(const char* szPath, std::string& sWhy);

#endif
