#include "ImageTool.h"

#include "OutputFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

int ToolFailure(const char* szCommand, const std::string& sProblem)
{
    fprintf(stderr, "dvkimage: %s: %s\n", szCommand, sProblem.c_str());
    return TOOL_FAILED;
}

int ToolUsage(const char* szCommand, const std::string& sProblem, const char* szUsage)
{
    if (*szCommand == '\0')
        fprintf(stderr, "dvkimage: %s\n%s", sProblem.c_str(), szUsage);
    else
        fprintf(stderr, "dvkimage: %s: %s\n%s", szCommand, sProblem.c_str(), szUsage);
    return TOOL_USAGE;
}

int BadOption(const char* szCommand, int nOption, char** argv, const char* szUsage)
{
    std::string sOption = optind > 0 ? argv[optind - 1] : "";
    if (nOption == '?' && optopt != 0)
        sOption = std::string("-") + static_cast<char>(optopt);
    if (nOption == ':')
        return ToolUsage(szCommand, "option '" + sOption + "' needs a value", szUsage);
    return ToolUsage(szCommand, "unrecognized option '" + sOption + "'", szUsage);
}

int ParseHelpOption(const char* szCommand, int argc, char** argv, const char* szUsage, int& nStatus)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {nullptr, 0, nullptr, 0}};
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
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szText); *p != 0; p++)
    {
        if (*p < 0x20 || *p > 0x7E || *p == '"' || *p == '\\')
        {
            char szEscape[8];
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
    data.clear();
    int nFile = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFile < 0)
    {
        sError = "cannot open '" + sPath + "': " + strerror(errno);
        return 0;
    }
    struct stat info;
    if (fstat(nFile, &info) != 0 || !S_ISREG(info.st_mode))
    {
        sError = "'" + sPath + "' is not a regular file";
        close(nFile);
        return 0;
    }
    if (static_cast<unsigned long long>(info.st_size) > TOOL_MAX_IMAGE_SIZE)
    {
        sError = "'" + sPath + "' is larger than " + std::to_string(TOOL_MAX_IMAGE_SIZE) + " bytes";
        close(nFile);
        return 0;
    }
    data.resize(static_cast<size_t>(info.st_size));
    size_t nDone = 0;
    while (nDone < data.size())
    {
        ssize_t nRead = read(nFile, data.data() + nDone, data.size() - nDone);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
        {
            sError = "cannot read '" + sPath + "'" +
                     (nRead < 0 ? std::string(": ") + strerror(errno) : std::string());
            close(nFile);
            return 0;
        }
        nDone += static_cast<size_t>(nRead);
    }
    close(nFile);
    return 1;
}

int WriteWholeFile(const std::string& sPath, const char* pData, unsigned long ulSize,
                   std::string& sError)
{
    COutputFile out;
    return out.Open(sPath, sError) && out.Write(pData, ulSize, sError) && out.Commit(sError);
}
