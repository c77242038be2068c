/* Test support: one setup session on the host, everything it touches in memory.
 *
 * DvkRunSession runs on the test's component with "dvksetup" and the given options as its
 * command line, the given text as the answers, console and errors in memory, the log in a
 * temporary directory, and a reboot that is counted instead of run. */
#ifndef DVK_SESSIONHARNESS_H
#define DVK_SESSIONHARNESS_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "SessionSyslog.h"
#include "TestFiles.h"

class CComponent;

// What one session left.
struct DVK_SESSION_RUN
{
    int nExit = -1;
    std::string sConsole;
    std::string sErr;
    std::string sLog; // the session log afterwards
    int nReboots = 0;
    std::string sLogAtReboot; // the session log as the reboot command finds it
};

class CSessionHarness
{
public:
    CSessionHarness();
    CSessionHarness(const CSessionHarness&) = delete;
    CSessionHarness& operator=(const CSessionHarness&) = delete;

    const std::string& Dir() const { return m_dir.Root(); }
    // <Dir()>/dvksetup.log unless set otherwise.
    const std::string& LogPath() const { return m_sLogPath; }
    void SetLogPath(const std::string& sPath) { m_sLogPath = sPath; }
    // Where the progress line goes (null: standard error) and when (DVK_PROGRESS_*); by
    // default standard error, when it is a terminal.
    void SetProgress(FILE* pStream, int nMode);
    // The session's system log line goes to pfnSyslog; by default nowhere.
    void SetSyslog(PFNDVKSYSLOG pfnSyslog) { m_pfnSyslog = pfnSyslog; }

    DVK_SESSION_RUN Run(CComponent& component, const std::vector<std::string>& args,
                        const std::string& sAnswers = "", uid_t uid = 0) const;

private:
    CTempDir m_dir;
    std::string m_sLogPath;
    FILE* m_pProgress = nullptr;
    int m_nProgressMode = 0;
    PFNDVKSYSLOG m_pfnSyslog = nullptr;
};

#endif
