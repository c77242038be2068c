#include "session.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AdminCommands.h"
#include "CommandLine.h"
#include "PrintableText.h"
#include "ProgressLine.h"
#include "SignalGuard.h"

char szResultStr[DVK_RESULT_SIZE];

namespace
{

const char* const DVK_LOG_RULE = "--------------------------------------------------------\n";

// The open session log while a session runs, null otherwise: the place where
// the install logger records the component's texts.
FILE* g_pSessionLog = nullptr;
// The component's texts of the install under way, shown on the console once
// the progress line is gone (interactive sessions only).
std::vector<std::string>* g_pConsoleTexts = nullptr;

// The logger handed to Install: writes each text of the component (a failure,
// or a fact about the outcome) to the session log as one line, and keeps it
// for the console. Line breaks inside the text become blanks and those at its
// end are dropped, other control characters and bytes above 0x7E become '?';
// an empty text writes nothing.
void log(const char* pszFormat, ...)
{
    if (g_pSessionLog == nullptr || pszFormat == nullptr)
        return;
    va_list args;
    va_start(args, pszFormat);
    va_list argsAgain;
    va_copy(argsAgain, args);
    int nLength = vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string sText;
    if (nLength > 0)
    {
        sText.resize(size_t(nLength) + 1);
        vsnprintf(&sText[0], sText.size(), pszFormat, argsAgain);
        sText.resize(size_t(nLength));
    }
    va_end(argsAgain);

    while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r'))
        sText.pop_back();
    if (sText.empty())
        return;
    for (char& c : sText)
    {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    sText = DvkPrintableText(sText.c_str());
    fputs(sText.c_str(), g_pSessionLog);
    fputc('\n', g_pSessionLog);
    if (g_pConsoleTexts != nullptr)
        g_pConsoleTexts->push_back(sText);
}

// Console line: the text and one line break.
void DvkConsoleLine(FILE* pOut, const char* szText)
{
    fputs(szText, pOut);
    fputc('\n', pOut);
}

// Reads and drops the rest of the current line; 0 when input ended first.
int DvkSkipLine(FILE* pIn)
{
    int c;
    while ((c = fgetc(pIn)) != EOF)
    {
        if (c == '\n')
            return 1;
    }
    return 0;
}

// The stream of the progress line during the install, null for none: never
// in silent mode, and by default only when the stream is a terminal, so that
// redirected output holds the console texts alone.
FILE* DvkProgressStream(const DVK_SESSION_IO& io, int doSilent)
{
    if (doSilent || io.nProgressMode == DVK_PROGRESS_OFF)
        return nullptr;
    FILE* pStream = io.pProgress != nullptr ? io.pProgress : stderr;
    if (io.nProgressMode == DVK_PROGRESS_ON)
        return pStream;
    int fd = fileno(pStream);
    return (fd >= 0 && isatty(fd)) ? pStream : nullptr;
}

// Permission bits of a session log this program creates, whatever the umask.
const mode_t DVK_LOG_MODE = 0640;

// Opens the session log for appending, creating it with DVK_LOG_MODE; null when it cannot
// be opened. Root writes here: a symbolic link at the path (which would send the log to
// its target) and anything but a regular file (a FIFO would block) count as a log that
// cannot be opened.
FILE* DvkOpenSessionLog(const char* szPath)
{
    if (szPath == nullptr)
        return nullptr;
    const int nFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(szPath, nFlags | O_CREAT | O_EXCL, DVK_LOG_MODE);
    if (fd >= 0)
    {
        // Created now: the umask may have taken bits off, or left others' on.
        if (fchmod(fd, DVK_LOG_MODE) != 0)
        {
            close(fd);
            return nullptr;
        }
    }
    else if (errno == EEXIST)
        fd = open(szPath, nFlags);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0)
    {
        close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "a");
    if (fp == nullptr)
        close(fd);
    return fp;
}

// Flushes the log; the first error stays in nLogError (0 while none).
void DvkFlushLog(FILE* fp, int& nLogError)
{
    errno = 0;
    const int bFailed = fflush(fp) != 0 || ferror(fp);
    if (bFailed && nLogError == 0)
        nLogError = errno != 0 ? errno : EIO;
}

const char MSG_NO_IMAGE[] = "No compatible image found";

} // namespace

int getyn(FILE* pIn, FILE* pOut, const char* prompt)
{
    fputs(prompt, pOut);
    fflush(pOut);
    for (;;)
    {
        int c = fgetc(pIn);
        if (c == EOF)
            return 0;
        // Only the first character of the answer line counts.
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
        {
            DvkSkipLine(pIn);
            return (c == 'y' || c == 'Y') ? 1 : 0;
        }
        if (c != '\n' && !DvkSkipLine(pIn))
            return 0;
        DvkConsoleLine(pOut, "You must respond with y or n!");
        fputs(prompt, pOut);
        fflush(pOut);
    }
}

int DvkRunSession(CComponent& component, const DVK_SESSION_IO& io, int argc, char** argv)
{
    FILE* pOut = io.pOut;
    FILE* pErr = io.pErr != nullptr ? io.pErr : stderr;

    // A command line that is not understood stops everything: no root check,
    // no log, no hardware.
    DVK_OPTIONS options;
    if (!DvkParseCommandLine(argc, argv, options, pErr))
        return DVK_EXIT_FAILED;
    if (options.nCommand == DVK_COMMAND_HELP)
    {
        DvkPrintUsage(pOut);
        return DVK_EXIT_NOTHING_INSTALLED;
    }
    if (options.nCommand == DVK_COMMAND_VERSION)
    {
        DvkPrintVersion(pOut);
        return DVK_EXIT_NOTHING_INSTALLED;
    }
    const bool bAdminCommand = options.nCommand != DVK_COMMAND_SESSION;

    if (io.uid != 0)
    {
        // The administrator commands keep standard output for their report.
        DvkConsoleLine(bAdminCommand ? pErr : pOut, "You must be root to execute this utility!");
        return DVK_EXIT_FAILED;
    }

    // The image named by --image, as an absolute path, so that the log names
    // the file whatever the working directory was.
    std::string sImage;
    if (!options.sImage.empty())
    {
        char szResolved[PATH_MAX];
        if (realpath(options.sImage.c_str(), szResolved) == nullptr)
        {
            fprintf(pErr, "dvksetup: cannot use the image %s: %s\n", options.sImage.c_str(),
                    strerror(errno));
            return DVK_EXIT_FAILED;
        }
        sImage = szResolved;
    }

    if (bAdminCommand)
    {
        component.Initialize();
        component.SetImageFile(sImage.c_str());
        int nExit = DVK_EXIT_FAILED;
        if (options.nCommand == DVK_COMMAND_DRY_RUN)
            nExit = DvkRunDryRun(component, options, io.szLogPath, pOut);
        else if (options.nCommand == DVK_COMMAND_VERIFY)
            nExit = DvkRunVerify(component, options, pOut, pErr);
        else if (options.nCommand == DVK_COMMAND_READ)
            nExit = DvkRunRead(component, options, pOut, pErr);
        fflush(pOut);
        return nExit;
    }

    FILE* fp = DvkOpenSessionLog(io.szLogPath);
    if (fp == nullptr)
    {
        DvkConsoleLine(pOut, "Error opening log file\n");
        return DVK_EXIT_FAILED;
    }
    g_pSessionLog = fp;

    // A component whose ROM object did not set up reports "not supported".
    component.Initialize();
    if (!sImage.empty())
        component.SetImageFile(sImage.c_str());

    int doInstall = 1;
    int doSilent = options.doSilent;
    int doReboot = options.doReboot;
    int doForce = options.doForce;

    char name[DVK_NAME_SIZE] = "";
    char curversion[DVK_CURVERSION_SIZE] = "";
    char newversion[DVK_NEWVERSION_SIZE] = "";
    DVKINSTALLSTATE state = {};
    int downgrade = 0;
    unsigned long retcode = 0;
    bool bInstallAttempted = false;

    component.GetName(name);
    component.GetCurrentVersion(curversion);
    component.GetNewVersion(newversion);
    component.GetInstallState(&state);
    component.SupportsDowngrade(&downgrade);
    // The texts come from the firmware and the image file: shown only printable.
    const std::string sName = DvkPrintableText(name);
    const std::string sCurVersion = DvkPrintableText(curversion);
    const std::string sNewVersion = DvkPrintableText(newversion);
    int nLogError = 0;

    time_t t = time(nullptr);
    const char* szTime = ctime(&t); // ends in a line break
    fputs(DVK_LOG_RULE, fp);
    fprintf(fp, "Setup Session Beginning: %s", szTime != nullptr ? szTime : "\n");
    fputs(DVK_LOG_RULE, fp);

    if (!doSilent)
    {
        fprintf(pOut, "Name: %s\n", sName.c_str());
        fprintf(pOut, "Software Version: %s\n", sNewVersion.c_str());
        fputs("Beginning interactive session...\n\n", fp);
    }
    fprintf(fp, "Name:\t\t%s\n", sName.c_str());
    fprintf(fp, "New Version:\t%s\n", sNewVersion.c_str());
    if (!sImage.empty())
        fprintf(fp, "Image File:\t%s\n", DvkPrintableText(sImage.c_str()).c_str());
    fprintf(fp, "Current Version: %s\n\n", sCurVersion.c_str());

    // A state that could lead to an install, but no image to start it from: said
    // in place of the state's dialogue, in both modes, and nothing is installed.
    int bNoImage = 0;
    switch (state.nState)
    {
    case 5:
    case 6:
    case INSTALLSTATE_NOT_SUPPORTED:
    case INSTALLSTATE_UNDETERMINED:
        break;
    default:
        bNoImage = !component.HasImage();
        break;
    }

    switch (bNoImage ? -1 : state.nState)
    {
    case -1:
        if (!doSilent)
            DvkConsoleLine(pOut, MSG_NO_IMAGE);
        fprintf(fp, "%s\n", MSG_NO_IMAGE);
        doInstall = doReboot = 0;
        break;
    case INSTALLSTATE_CURRENT:
        if (!doSilent)
        {
            DvkConsoleLine(pOut, "\nThe software is installed and up to date. ");
            DvkConsoleLine(pOut, "The installation does not need to continue,");
            DvkConsoleLine(pOut, "however, you may still install the software.\n");
        }
        else
        {
            doInstall = doReboot = doForce;
        }
        break;
    case INSTALLSTATE_OLDER:
        if (!doSilent)
        {
            DvkConsoleLine(pOut, "The software is installed but is not up to date.\n\n");
            fprintf(pOut, "Current Version: %s\n\n\n", sCurVersion.c_str());
        }
        break;
    case INSTALLSTATE_NEWER:
        if (!doSilent)
        {
            DvkConsoleLine(pOut, "\nThe software is installed, but the installed version is ");
            DvkConsoleLine(pOut, "newer than the version you are attempting to install\n");
            fprintf(pOut, "Current Version: %s\n\n\n", sCurVersion.c_str());
            if (downgrade == 1)
                DvkConsoleLine(pOut,
                               "Answering yes will downgrade the software to an older version.\n");
            else
                DvkConsoleLine(pOut, "Installation is not allowed because this software does not "
                                     "support downgrading to a previous version.\n");
            doInstall = doReboot = (downgrade == 1) ? 1 : 0;
        }
        else
        {
            doInstall = doReboot = doForce;
        }
        break;
    case 5:
    case 6:
        doInstall = doReboot = 0;
        break;
    case INSTALLSTATE_NOT_SUPPORTED:
        DvkConsoleLine(pOut, "The software is not supported for installation on this system.");
        fputs("The software is not supported for installation on this system.\n", fp);
        doInstall = doReboot = 0;
        break;
    case INSTALLSTATE_UNDETERMINED:
        DvkConsoleLine(pOut, "Setup was unabled to determine the current state of the software on "
                             "this system.  It may or may not have been installed previously.");
        fputs("Setup was unabled to determine the current state of the software on this system.  "
              "It may or may not have been installed previously.",
              fp);
        doInstall = doReboot = 0;
        break;
    default: // 4 and codes outside the known range change nothing
        break;
    }

    if (doInstall == 1 && !doSilent && !doForce)
    {
        doInstall = getyn(io.pIn, pOut, "Do you want to install the new version (y/n)? ");
        if (!doInstall)
            fputs("Installation cancelled by user.\n", fp);
    }

    // From just before the install to the end of the session: a signal that the
    // update holds waits until the session is complete.
    std::unique_ptr<CSignalKeeper> pKeeper;
    if (doInstall == 1)
    {
        if (!doSilent)
            DvkConsoleLine(
                pOut, "\nFlash in progress do not interrupt or your system may become unusable.");
        fflush(pOut);
        DvkFlushLog(fp, nLogError);
        pKeeper.reset(new CSignalKeeper);
        // The component runs its own dialogue rules: bSilent is 0 in both modes.
        FILE* pProgress = DvkProgressStream(io, doSilent);
        CProgressLine progressLine(pProgress);
        component.SetProgressObserver(pProgress != nullptr ? &progressLine : nullptr);
        std::vector<std::string> consoleTexts;
        g_pConsoleTexts = doSilent ? nullptr : &consoleTexts;
        retcode = component.Install(0, log, szResultStr, DVK_RESULT_SIZE, "en");
        g_pConsoleTexts = nullptr;
        component.SetProgressObserver(nullptr);
        progressLine.Clear(); // gone before the outcome is shown
        bInstallAttempted = true;
        // The component's texts, but for the notices meant for the log alone.
        for (const std::string& sText : consoleTexts)
        {
            bool bLogOnly = false;
            for (int nNotice = 0; nNotice < component.GetNoticeCount() && !bLogOnly; nNotice++)
            {
                int bConsole = 0;
                CStr sNotice = component.GetNotice(nNotice, bConsole);
                bLogOnly = !bConsole && sText == static_cast<const char*>(sNotice);
            }
            if (!bLogOnly)
                DvkConsoleLine(pOut, sText.c_str());
        }

        if (retcode == INSTALL_REBOOT_REQUIRED)
        {
            if (!doSilent)
            {
                DvkConsoleLine(pOut, "The installation procedure completed successfully.\n");
                DvkConsoleLine(pOut, "A reboot is required to finish the installation completely.");
            }
            fputs("Installation was completed successfully.\n", fp);
            // No reboot is offered when a held signal is to end the session.
            if (CSignalHold::GetArrivedSignal() != 0)
                doReboot = 0;
            if (doReboot && !doSilent)
                doReboot = getyn(io.pIn, pOut, "Do you want to reboot your system now? ");
        }
        else
        {
            // INSTALL_FAILED, and any result the interface does not define.
            if (!doSilent)
            {
                DvkConsoleLine(pOut, "The installation procedure did not complete successfully.");
                DvkConsoleLine(pOut, "An error occured during the setup process.\n");
                DvkConsoleLine(pOut,
                               "You may look at the setup log file for more details if desired\n");
            }
            fputs("The installation procedure did not complete successully.", fp);
            fputs("An error occured during the setup process.\n\n", fp);
            doReboot = 0;
        }
    }
    else
    {
        if (doSilent && !bNoImage)
            fputs("No installation performed because the software is up to date.\n", fp);
        doReboot = 0;
    }

    const int nArrived = CSignalHold::GetArrivedSignal();
    if (nArrived != 0)
    {
        char szLine[256];
        snprintf(szLine, sizeof(szLine),
                 "The update held signal %d (%s) until it was complete; no reboot follows, and "
                 "the session ends with status %d.",
                 nArrived, strsignal(nArrived), DVK_EXIT_SIGNAL_BASE + nArrived);
        if (!doSilent)
            DvkConsoleLine(pOut, szLine);
        fprintf(fp, "%s\n", szLine);
        doReboot = 0;
    }

    fputs(DVK_LOG_RULE, fp);
    fputs("End Session\n", fp);
    fputs(DVK_LOG_RULE, fp);
    g_pSessionLog = nullptr;
    DvkFlushLog(fp, nLogError);
    if (fclose(fp) != 0 && nLogError == 0)
        nLogError = errno != 0 ? errno : EIO;
    fflush(pOut);
    // The exit status still tells what happened to the firmware.
    if (nLogError != 0)
        fprintf(pErr, "The session log %s could not be written in full: %s\n", io.szLogPath,
                strerror(nLogError));

    // The session is complete: a held signal that came meanwhile ends it now,
    // without a reboot, with the status a shell shows for it.
    const int nSignal = CSignalHold::TakeArrivedSignal();
    pKeeper.reset();
    if (nSignal != 0)
        return DVK_EXIT_SIGNAL_BASE + nSignal;

    if (doReboot && io.pfnReboot != nullptr)
        io.pfnReboot(io.pRebootContext);

    if (bNoImage)
        return DVK_EXIT_FAILED;
    if (!bInstallAttempted)
        return DVK_EXIT_NOTHING_INSTALLED;
    return retcode == INSTALL_REBOOT_REQUIRED ? DVK_EXIT_REBOOT_REQUIRED : DVK_EXIT_FAILED;
}
