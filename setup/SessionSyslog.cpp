#include "SessionSyslog.h"

#include <syslog.h>

namespace
{

// A date as one word of the line: printable, without blanks.
std::string Word(const std::string& sText)
{
    if (sText.empty())
        return "unknown";
    std::string sWord;
    for (char c : sText)
        sWord += (c > ' ' && c < 0x7F) ? c : '?';
    return sWord;
}

} // namespace

std::string DvkSessionSyslogLine(const DVK_SESSION_REPORT& report)
{
    return "outcome=" + Word(report.sOutcome) + " image_date=" + Word(report.sImageDate) +
           " installed_date=" + Word(report.sInstalled) +
           " exit_status=" + std::to_string(report.nExit);
}

int DvkSessionSyslogPriority(const DVK_SESSION_REPORT& report)
{
    const std::string& s = report.sOutcome;
    if (s == "installed" || s == "up-to-date" || s == "declined" || s == "not-supported")
        return LOG_NOTICE;
    return LOG_ERR;
}

void DvkSyslog(int nPriority, const char* szLine)
{
    // No LOG_CONS: without a system log the line is dropped, not shown on the console.
    openlog("dvksetup", LOG_PID, LOG_USER);
    syslog(LOG_USER | nPriority, "%s", szLine);
    closelog();
}
