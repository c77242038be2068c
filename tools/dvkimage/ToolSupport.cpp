/*
 * Shared plumbing for the commands: reporting problems, parsing options and counts, quoting text,
 * and moving whole files to and from memory. Messages go to stderr and yield an exit status, while
 * the parsing and file helpers return 1 to carry on and 0 to stop. The file helpers leave their
 * reason in sError, which a caller can hand to ToolFailure.
 */
#include "ImageTool.h"

#include "FileIo.h"
#include "OptionProblem.h"
#include "OutputFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

int ToolFailure(const char* szCommand, const std::string& sProblem)
{
    fprintf(stderr, "dvkimage: %s: %s\n", szCommand, sProblem.c_str());
    return TOOL_FAILED;
}

int ToolUsage(const char* szCommand, const std::string& sProblem, const char* szUsage)
{
    // An empty command name marks a problem found before any command was chosen, so the name and
    // its colon are dropped.
    if (*szCommand == '\0')
        fprintf(stderr, "dvkimage: %s\n%s", sProblem.c_str(), szUsage);
    else
        fprintf(stderr, "dvkimage: %s: %s\n%s", szCommand, sProblem.c_str(), szUsage);
    return TOOL_USAGE;
}

int BadOption(const char* szCommand, int nOption, char** argv, const char* szUsage)
{
    return ToolUsage(szCommand, DvkOptionProblem(nOption, argv), szUsage);
}

// Returns 1 with nStatus untouched when the command should go on, and optind then indexes its
// first operand. Returns 0 when the caller must exit with nStatus, after help or a bad option.
int ParseHelpOption(const char* szCommand, int argc, char** argv, const char* szUsage, int& nStatus)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {nullptr, 0, nullptr, 0}};
    // main has already run getopt_long on a different argv. Zero makes glibc start afresh instead
    // of resuming at the old index.
    optind = 0;
    opterr = 0;
    int nOption = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (nOption == -1)
        return 1;
    if (nOption == 'h')
    {
        fputs(szUsage, stdout);
        nStatus = TOOL_OK;
    }
    else
        nStatus = BadOption(szCommand, nOption, argv, szUsage);
    return 0;
}

// Accepts decimal or 0x-prefixed hex and leaves ulValue alone on failure. "0x10" gives 16, "010"
// gives 10 because a leading zero does not mean octal, and a bare "0x" is refused.
int ParseCount(const char* szText, unsigned long& ulValue)
{
    if (szText == nullptr || *szText == '\0')
        return 0;
    int nBase = 10;
    const char* szDigits = szText;
    if (szText[0] == '0' && (szText[1] == 'x' || szText[1] == 'X'))
    {
        nBase = 16;
        szDigits = szText + 2;
    }
    // strtoul would accept a sign and leading blanks; a count is digits only.
    for (const char* p = szDigits; *p != '\0'; p++)
    {
        bool bDigit =
            nBase == 16 ? isxdigit(static_cast<unsigned char>(*p)) != 0 : (*p >= '0' && *p <= '9');
        if (!bDigit)
            return 0;
    }
    if (*szDigits == '\0')
        return 0;
    // strtoul leaves errno alone on success, so a stale ERANGE would reject a good count.
    errno = 0;
    unsigned long ulParsed = strtoul(szDigits, nullptr, nBase);
    if (errno == ERANGE)
        return 0;
    ulValue = ulParsed;
    return 1;
}

std::string QuoteText(const char* szText)
{
    std::string sOut = "\"";
    // Unsigned bytes keep values above 0x7F from turning negative and passing for control
    // characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szText); *p != 0; p++)
    {
        if (*p < 0x20 || *p > 0x7E || *p == '"' || *p == '\\')
        {
            char szEscape[8];
            // Quotes and backslashes are escaped too, so the result stays unambiguous: a newline
            // becomes \x0A and a quote \x22.
            snprintf(szEscape, sizeof(szEscape), "\\x%02X", *p);
            sOut += szEscape;
        }
        else
            sOut += static_cast<char>(*p);
    }
    return sOut + "\"";
}

int ReadWholeFile(const std::string& sPath, std::vector<char>& data, std::string& sError)
{
    int nErrno = 0;
    switch (DvkReadWholeFile(sPath.c_str(), TOOL_MAX_IMAGE_SIZE, data, nErrno))
    {
    case DVK_FILE_READ_OK:
        return 1;
    case DVK_FILE_NOT_OPENED:
        sError = "cannot open '" + sPath + "': " + strerror(nErrno);
        break;
    case DVK_FILE_NOT_REGULAR:
        sError = "'" + sPath + "' is not a regular file";
        break;
    case DVK_FILE_TOO_LARGE:
        sError = "'" + sPath + "' is larger than " + std::to_string(TOOL_MAX_IMAGE_SIZE) + " bytes";
        break;
    case DVK_FILE_READ_SHORT:
        // A short read may come without a system error; nErrno is then 0 and no strerror text is
        // added.
        sError = "cannot read '" + sPath + "'" +
                 (nErrno != 0 ? std::string(": ") + strerror(nErrno) : std::string());
        break;
    }
    return 0;
}

int WriteWholeFile(const std::string& sPath, const char* pData, unsigned long ulSize,
                   std::string& sError)
{
    COutputFile out;
    // Each step runs only if the one before succeeded, so a failed write is never committed.
    return out.Open(sPath, sError) && out.Write(pData, ulSize, sError) && out.Commit(sError);
}
