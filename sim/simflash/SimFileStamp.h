// CSimFileStamp: what stat showed of a small file when it was last read, so that a later
// driver call of the same process reads it again only when it may have changed. The file
// counts as unchanged when stat finds it absent again, or the same file (device, inode)
// with the same size and modification and change times.
//
// The kernel stamps a change with a clock that may run a tick behind, and some file
// systems keep whole seconds only, so a write just after a reading could leave the times
// the reading saw. A file whose change time lies less than RACY_NANOSECONDS before its
// reading (two seconds when the time has no fraction of a second) is therefore never
// taken for unchanged: it is read again until its change lies further back.
#ifndef DVK_SIMFILESTAMP_H
#define DVK_SIMFILESTAMP_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

class CSimFileStamp
{
public:
    static const int64_t RACY_NANOSECONDS = 50000000;

    // stat's result for the file (nStatResult, errno and info as stat left them), made
    // just before the file was read, and the real-time clock read before that stat.
    void Take(int nStatResult, int nStatErrno, const struct stat& info,
              const struct timespec& readAt);
    void Forget() { m_nKind = KIND_NONE; }
    // The file as stat finds it now is the one last read.
    bool Matches(int nStatResult, int nStatErrno, const struct stat& info) const;

private:
    enum KIND
    {
        KIND_NONE,   // nothing to compare with: read the file
        KIND_ABSENT, // the file was not there
        KIND_FILE    // the file with the identity and times below
    };

    KIND m_nKind = KIND_NONE;
    dev_t m_nDevice = 0;
    ino_t m_nInode = 0;
    off_t m_nSize = 0;
    struct timespec m_modified = {};
    struct timespec m_changed = {};
};

#endif
