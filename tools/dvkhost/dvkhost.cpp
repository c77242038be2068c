// dvkhost: a host installer in miniature. It loads the firmware component's
// library, binds its three entry points and queries or installs the component
// through them, printing what each call gave.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileIo.h"
#include "dvkcomp.h"

namespace
{

// Where the component looks for its configuration records and images.
const char* const DVK_DATA_DIRECTORY = "/var/drovik";
// Large enough for every text property (the current version is the largest).
const size_t DVK_TEXT_SIZE = DVK_CURVERSION_SIZE;

// Printed on its own after a usage error and ahead of the full help.
const char* const g_szUsage = "Usage: dvkhost [STEP...] LIBRARY\n";

// Written with fputs, so a percent sign in it needs no doubling. The list of properties repeats
// what Query asks for, and the two have to be kept in step.
const char* const g_szHelp =
    "Loads LIBRARY, a file name that the dynamic loader looks up or a path holding '/',\n"
    "binds its entry points GetInterfaceVersion, GetProperty and Install, and runs the\n"
    "steps in the order given; without any step: --interface --query. Steps may repeat\n"
    "(--query --query queries twice).\n"
    "\n"
    "  --interface      GetInterfaceVersion: its result and the version\n"
    "  --query          GetProperty for each of the eight properties: name, description,\n"
    "                   current version, new version, install state (and its message),\n"
    "                   silent install, silent update, downgrade\n"
    "  --property ID    GetProperty(ID) into a marked buffer: its result and whether the\n"
    "                   buffer was written\n"
    "  --deliver FILE   copies FILE into the data directory /var/drovik under its own\n"
    "                   base name, as an installer delivers a record or an image\n"
    "  --install        Install, interactive; every logger line, then the result\n"
    "  --install-silent Install, silent\n"
    "  --help           show this help\n"
    "\n"
    "GetProperty and Install read physical memory and the data directory, and Install\n"
    "rewrites the flash: run it as root on the server to update, or inside 'dvksim run'.\n"
    "\n"
    "Each call is printed as 'what [result]: value'. Exit status 0 when every step ran,\n"
    "1 when the library or an entry point cannot be had or a file cannot be delivered,\n"
    "2 for a usage error.\n";

// Each kind has a case in main's loop; a new one needs an option in ParseSteps and a case there.
enum STEP_KIND
{
    STEP_INTERFACE,
    STEP_QUERY,
    STEP_PROPERTY,
    STEP_DELIVER,
    STEP_INSTALL,
    STEP_INSTALL_SILENT,
};

// One entry of the list that ParseSteps builds and main works through. ulProperty is read only for
// STEP_PROPERTY and sFile only for STEP_DELIVER; the other kinds leave them at 0 and empty.
struct STEP
{
    STEP_KIND kind;
    unsigned long ulProperty;
    std::string sFile;
};

// main refuses to go on unless all three are bound, so the functions that take this struct call
// through it without a test. The pointers are valid only while the library stays loaded.
struct ENTRY_POINTS
{
    PGETINTERFACEVERSION pfnGetInterfaceVersion;
    PGETPROPERTY pfnGetProperty;
    PINSTALL pfnInstall;
};

int UsageError(const char* szWhy)
{
    fprintf(stderr, "dvkhost: %s\n%sTry 'dvkhost --help'.\n", szWhy, g_szUsage);
    return 2;
}

// Base 0 takes decimal, 0x hexadecimal and octal with a leading 0: "0x10" is 16 and "010" is 8.
// The first character must be a digit because strtoul would also accept blanks and a sign, turning
// "-1" into the largest value. errno is cleared beforehand since strtoul sets it on overflow but
// does not reset it, and the end test refuses "12a".
int ParseNumber(const char* szText, unsigned long& ulValue)
{
    if (szText[0] < '0' || szText[0] > '9')
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    ulValue = strtoul(szText, &pEnd, 0);
    return errno == 0 && *pEnd == '\0';
}

// The logger handed to Install: one line per call.
void HostLogger(const char* pszFormat, ...)
{
    // Adds the line end itself, so a message from the component needs none.
    fputs("log: ", stdout);
    va_list args;
    va_start(args, pszFormat);
    vprintf(pszFormat, args);
    va_end(args);
    fputc('\n', stdout);
}

// Binds one export; prints why not when it is missing.
void* Bind(void* pLibrary, const char* szName)
{
    // Clears an error left by an earlier call, so that the text fetched after dlsym belongs to
    // this lookup. It has to be fetched before another dl call replaces it.
    dlerror();
    void* pSymbol = dlsym(pLibrary, szName);
    const char* szError = dlerror();
    if (pSymbol == nullptr)
        fprintf(stderr, "dvkhost: no entry point %s: %s\n", szName,
                szError != nullptr ? szError : "null symbol");
    return pSymbol;
}

// The buffer starts out empty, so a call that fails without writing prints an empty value beside
// its result. The last byte is set to NUL afterwards, which keeps printf inside the buffer even
// when the call filled it completely.
void PrintText(const ENTRY_POINTS& entry, unsigned long ulProperty, const char* szLabel)
{
    char szText[DVK_TEXT_SIZE] = "";
    int nResult = entry.pfnGetProperty(ulProperty, szText, sizeof(szText), "en");
    szText[sizeof(szText) - 1] = '\0';
    printf("%s [%d]: %s\n", szLabel, nResult, szText);
}

// The flag properties are passed as an int, with its size given in the same way as a text's. The 0
// shown after a failed call may just be the initial value, so read it together with the result in
// brackets.
void PrintFlag(const ENTRY_POINTS& entry, unsigned long ulProperty, const char* szLabel)
{
    int bFlag = 0;
    int nResult = entry.pfnGetProperty(ulProperty, &bFlag, sizeof(bFlag), "en");
    printf("%s [%d]: %d\n", szLabel, nResult, bFlag);
}

// Goes on to the next property whatever the result, so that one failure does not hide the others.
void Query(const ENTRY_POINTS& entry)
{
    PrintText(entry, PROPERTY_NAME, "name");
    PrintText(entry, PROPERTY_DESCRIPTION, "description");
    PrintText(entry, PROPERTY_CURRENT_VERSION, "current version");
    PrintText(entry, PROPERTY_NEW_VERSION, "new version");

    DVKINSTALLSTATE state;
    // Cleared so that a state the call does not fill in prints as 0 with no message line. The
    // message is terminated by hand as in PrintText.
    memset(&state, 0, sizeof(state));
    int nResult = entry.pfnGetProperty(PROPERTY_INSTALL_STATE, &state, sizeof(state), "en");
    state.szMessage[sizeof(state.szMessage) - 1] = '\0';
    printf("install state [%d]: %d\n", nResult, state.nState);
    if (state.szMessage[0] != '\0')
        printf("install message: %s\n", state.szMessage);

    PrintFlag(entry, PROPERTY_SILENT_INSTALL, "silent install");
    PrintFlag(entry, PROPERTY_SILENT_UPDATE, "silent update");
    PrintFlag(entry, PROPERTY_DOWNGRADE, "downgrade");
}

// Any property id, known or not, into a buffer that can take any property; the
// marker shows whether the call wrote to it.
void QueryOne(const ENTRY_POINTS& entry, unsigned long ulProperty)
{
    // Filling the buffer with a nonzero value makes it visible when a call stores only zeros,
    // which a cleared buffer could not show.
    const unsigned char MARK = 0x5A;
    // Sized by the larger of the two property types, because the id is not checked and may ask for
    // either.
    unsigned char
        buffer[sizeof(DVKINSTALLSTATE) > DVK_TEXT_SIZE ? sizeof(DVKINSTALLSTATE) : DVK_TEXT_SIZE];
    memset(buffer, MARK, sizeof(buffer));
    int nResult = entry.pfnGetProperty(ulProperty, buffer, sizeof(buffer), "en");
    bool bUntouched = true;
    for (unsigned char byte : buffer)
        bUntouched = bUntouched && byte == MARK;
    printf("property %lu [%d]: buffer %s\n", ulProperty, nResult,
           bUntouched ? "untouched" : "written");
}

void RunInstall(const ENTRY_POINTS& entry, int bSilent)
{
    char szResult[DVK_TEXT_SIZE] = "";
    // Puts out the lines of the earlier steps before the flash is touched, so they are not lost in
    // the buffer if the process ends during the call.
    fflush(stdout);
    unsigned long ulResult =
        entry.pfnInstall(bSilent, HostLogger, szResult, sizeof(szResult), "en");
    printf("install%s [%lu]\n", bSilent ? " silent" : "", ulResult);
}

// Copies sFile into the data directory; 1 on success.
int Deliver(const std::string& sFile)
{
    size_t nSlash = sFile.rfind('/');
    std::string sName = nSlash == std::string::npos ? sFile : sFile.substr(nSlash + 1);
    // "dir/" leaves an empty name, and "." and ".." name directories; in each case the target
    // would be a directory instead of a file.
    if (sName.empty() || sName == "." || sName == "..")
    {
        fprintf(stderr, "dvkhost: --deliver %s: not a file name\n", sFile.c_str());
        return 0;
    }
    std::string sTarget = std::string(DVK_DATA_DIRECTORY) + "/" + sName;

    // The source is opened before the target, so a mistyped source name does not empty a file
    // delivered earlier.
    int nIn = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (nIn < 0)
    {
        fprintf(stderr, "dvkhost: --deliver %s: %s\n", sFile.c_str(), strerror(errno));
        return 0;
    }
    int nOut = open(sTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nOut < 0)
    {
        fprintf(stderr, "dvkhost: --deliver %s: %s\n", sTarget.c_str(), strerror(errno));
        close(nIn);
        return 0;
    }
    int bDone = 1;
    char buffer[65536];
    for (;;)
    {
        // DvkReadAll reports an error through nErrno, so zero bytes with no error mean the end of
        // the file. An empty source thus gives an empty target and counts as delivered.
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nIn, buffer, sizeof(buffer), &nErrno);
        if (nErrno != 0 || nRead == 0)
        {
            bDone = nErrno == 0;
            break;
        }
        if (DvkWriteAll(nOut, buffer, nRead) <= 0)
        {
            bDone = 0;
            break;
        }
    }
    close(nIn);
    // A write error may surface only here, so a failed close counts as a failed copy.
    if (close(nOut) != 0)
        bDone = 0;
    if (!bDone)
        fprintf(stderr, "dvkhost: --deliver %s: cannot copy it to %s\n", sFile.c_str(),
                sTarget.c_str());
    else
        printf("delivered: %s\n", sTarget.c_str());
    return bDone;
}

// Only collects the steps and runs none, so a mistake late in the line is found before anything
// has been delivered or installed. Returns 1 to go on, or 0 with the exit status in nExit; optind
// is then left at LIBRARY for main.
int ParseSteps(int argc, char** argv, std::vector<STEP>& steps, int& nExit)
{
    enum
    {
        // Starts above the character range so that the codes cannot be mistaken for the '?' that
        // getopt_long returns for a bad option.
        OPT_INTERFACE = 256,
        OPT_QUERY,
        OPT_PROPERTY,
        OPT_DELIVER,
        OPT_INSTALL,
        OPT_INSTALL_SILENT,
        OPT_HELP,
    };
    static const struct option LONG_OPTIONS[] = {
        {"interface", no_argument, nullptr, OPT_INTERFACE},
        {"query", no_argument, nullptr, OPT_QUERY},
        {"property", required_argument, nullptr, OPT_PROPERTY},
        {"deliver", required_argument, nullptr, OPT_DELIVER},
        {"install", no_argument, nullptr, OPT_INSTALL},
        {"install-silent", no_argument, nullptr, OPT_INSTALL_SILENT},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int nOption;
    while ((nOption = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1)
    {
        // Starts as an interface step, which is why OPT_INTERFACE has nothing to set.
        STEP step = {STEP_INTERFACE, 0, std::string()};
        switch (nOption)
        {
        case OPT_INTERFACE:
            break;
        case OPT_QUERY:
            step.kind = STEP_QUERY;
            break;
        case OPT_PROPERTY:
            step.kind = STEP_PROPERTY;
            if (!ParseNumber(optarg, step.ulProperty))
            {
                nExit = UsageError("--property needs a number");
                return 0;
            }
            break;
        case OPT_DELIVER:
            step.kind = STEP_DELIVER;
            step.sFile = optarg;
            break;
        case OPT_INSTALL:
            step.kind = STEP_INSTALL;
            break;
        case OPT_INSTALL_SILENT:
            step.kind = STEP_INSTALL_SILENT;
            break;
        case OPT_HELP:
            fputs(g_szUsage, stdout);
            fputs(g_szHelp, stdout);
            nExit = 0;
            return 0;
        default: // getopt_long has said what is wrong
            // The option string has no leading ':', so getopt_long prints its own message and this
            // one only adds the usage line.
            nExit = UsageError("bad option");
            return 0;
        }
        steps.push_back(step);
    }
    // glibc has normally moved the operands behind the options, so exactly one argument may
    // remain, wherever LIBRARY stood on the line.
    if (optind + 1 != argc)
    {
        nExit = UsageError(optind == argc ? "missing LIBRARY" : "only one LIBRARY is taken");
        return 0;
    }
    if (steps.empty())
    {
        steps.push_back({STEP_INTERFACE, 0, std::string()});
        steps.push_back({STEP_QUERY, 0, std::string()});
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<STEP> steps;
    int nExit = 0;
    if (!ParseSteps(argc, argv, steps, nExit))
        return nExit;

    const char* szLibrary = argv[optind];
    // Lazy binding puts off resolving the library's functions until they are first called, so an
    // unresolved function does not stop it from loading.
    void* pLibrary = dlopen(szLibrary, RTLD_LAZY);
    if (pLibrary == nullptr)
    {
        const char* szError = dlerror();
        fprintf(stderr, "dvkhost: cannot load %s: %s\n", szLibrary,
                szError != nullptr ? szError : "unknown error");
        return 1;
    }
    ENTRY_POINTS entry;
    // All three are looked up before any is tested, so each missing entry point gets its own
    // message in one run.
    entry.pfnGetInterfaceVersion =
        reinterpret_cast<PGETINTERFACEVERSION>(Bind(pLibrary, "GetInterfaceVersion"));
    entry.pfnGetProperty = reinterpret_cast<PGETPROPERTY>(Bind(pLibrary, "GetProperty"));
    entry.pfnInstall = reinterpret_cast<PINSTALL>(Bind(pLibrary, "Install"));
    if (entry.pfnGetInterfaceVersion == nullptr || entry.pfnGetProperty == nullptr ||
        entry.pfnInstall == nullptr)
    {
        dlclose(pLibrary);
        return 1;
    }

    nExit = 0;
    for (const STEP& step : steps)
    {
        switch (step.kind)
        {
        case STEP_INTERFACE:
        {
            unsigned long ulVersion = 0;
            int nResult = entry.pfnGetInterfaceVersion(&ulVersion);
            printf("interface version [%d]: %lu\n", nResult, ulVersion);
            break;
        }
        case STEP_QUERY:
            Query(entry);
            break;
        case STEP_PROPERTY:
            QueryOne(entry, step.ulProperty);
            break;
        // A failed delivery ends the run, so a following --install does not work with a missing or
        // partial file. The results of the component's own calls are only printed and leave the
        // exit status at 0.
        case STEP_DELIVER:
            if (!Deliver(step.sFile))
                nExit = 1;
            break;
        case STEP_INSTALL:
            RunInstall(entry, 0);
            break;
        case STEP_INSTALL_SILENT:
            RunInstall(entry, 1);
            break;
        }
        // The break inside the switch leaves only the switch, so the loop needs this test of its
        // own.
        if (nExit != 0)
            break;
    }
    // Done before unloading, so the output is already out when the library's destructors run.
    fflush(stdout);
    // Unloading destroys the library's component and its ROM object.
    dlclose(pLibrary);
    return nExit;
}
