/*
 * Runs DvkRunSession once and gathers what it left into a DVK_SESSION_RUN. The answers are read
 * from a temporary file, console and errors are caught in memory streams, and RecordReboot takes
 * the place of the reboot. The log path belongs to the harness and Run does not clear the file, so
 * a second Run starts with the log that the first one left.
 */
#include "SessionHarness.h"

#include "MemoryStream.h"
#include "session.h"

namespace
{

struct REBOOT_PROBE
{
    const std::string* pLogPath;
    DVK_SESSION_RUN* pRun;
};

// Reads the log during the callback, so a test can tell what was written before the reboot from
// what came after.
void RecordReboot(void* pContext)
{
    REBOOT_PROBE* pProbe = static_cast<REBOOT_PROBE*>(pContext);
    pProbe->pRun->nReboots++;
    pProbe->pRun->sLogAtReboot = ReadWholeFile(*pProbe->pLogPath);
}

} // namespace

CSessionHarness::CSessionHarness()
    : m_dir("dvk-session-"), m_sLogPath(m_dir.Path("dvksetup.log")),
      m_nProgressMode(DVK_PROGRESS_AUTO)
{
}

void CSessionHarness::SetProgress(FILE* pStream, int nMode)
{
    m_pProgress = pStream;
    m_nProgressMode = nMode;
}

DVK_SESSION_RUN CSessionHarness::Run(CComponent& component, const std::vector<std::string>& args,
                                     const std::string& sAnswers, uid_t uid) const
{
    DVK_SESSION_RUN run;
    FILE* pIn = tmpfile();
    fwrite(sAnswers.data(), 1, sAnswers.size(), pIn);
    rewind(pIn);
    CMemoryStream console;
    CMemoryStream errors;

    std::vector<std::string> argStore = {"dvksetup"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // argv points into the strings of argStore, which must not change from here until the session
    // returns.
    std::vector<char*> argv;
    for (std::string& sArg : argStore)
        argv.push_back(sArg.data());
    argv.push_back(nullptr);

    REBOOT_PROBE probe = {&m_sLogPath, &run};
    DVK_SESSION_IO io = {};
    io.pIn = pIn;
    io.pOut = console.File();
    io.pErr = errors.File();
    io.szLogPath = m_sLogPath.c_str();
    io.uid = uid;
    io.pfnReboot = RecordReboot;
    io.pRebootContext = &probe;
    io.pProgress = m_pProgress;
    io.nProgressMode = m_nProgressMode;
    io.pfnSyslog = m_pfnSyslog;
    // The count leaves out the closing null: one option gives 2.
    run.nExit = DvkRunSession(component, io, static_cast<int>(argStore.size()), argv.data());

    fclose(pIn);
    run.sConsole = console.Text();
    run.sErr = errors.Text();
    run.sLog = ReadWholeFile(m_sLogPath);
    return run;
}
