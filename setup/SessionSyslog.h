// The session's one line for the system log (facility LOG_USER, tag "dvksetup"), for
// central log collection: the outcome, the image's date and the exit status. Without a
// system log (no /dev/log) nothing is said and nothing else changes.
#ifndef DVK_SESSIONSYSLOG_H
#define DVK_SESSIONSYSLOG_H

#include <string>

#include "SessionReport.h"

// Sends one line at nPriority (LOG_NOTICE, LOG_ERR, ...) to the system log.
typedef void (*PFNDVKSYSLOG)(int nPriority, const char* szLine);

// "outcome=installed image_date=06/20/2001 installed_date=06/01/2001 exit_status=2"; an
// unknown date is "unknown".
std::string DvkSessionSyslogLine(const DVK_SESSION_REPORT& report);

// LOG_NOTICE for a session that installed or had nothing to do, LOG_ERR otherwise.
int DvkSessionSyslogPriority(const DVK_SESSION_REPORT& report);

// The system log itself: openlog with the tag and LOG_USER, one syslog, closelog. Never
// writes to the console or fails loudly.
void DvkSyslog(int nPriority, const char* szLine);

#endif
