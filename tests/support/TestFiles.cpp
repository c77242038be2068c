/*
 * Makes temporary directories and files for tests, and reads and writes whole files. Both
 * temporary makers take their pattern from TempTemplate and let the C library fill in the XXXXXX;
 * CTempDir holds such a directory and removes it in its destructor. The byte functions convert to
 * and from the text ones, so both share one way of handling errors. Failing to create or write
 * ends the process through Abort, while a failed read gives empty contents.
 */
#include "TestFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace
{

[[noreturn]] void Abort(const std::string& sWhy)
{
    fprintf(stderr, "test files: %s\n", sWhy.c_str());
    abort();
}

} // namespace

namespace
{

// $TMPDIR/<sPrefix>XXXXXX ($TMPDIR when it is an absolute path, otherwise /tmp).
std::string TempTemplate(const std::string& sPrefix)
{
    const char* szTmp = getenv("TMPDIR");
    return std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") + "/" + sPrefix +
           "XXXXXX";
}

} // namespace

std::string DvkMakeTempDir(const std::string& sPrefix)
{
    const std::string sTemplate = TempTemplate(sPrefix);
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> name(sTemplate.begin(), sTemplate.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        Abort("cannot make a directory from " + sTemplate + ": " + strerror(errno));
    return name.data();
}

int DvkOpenUnnamedTempFile(const std::string& sPrefix)
{
    const std::string sTemplate = TempTemplate(sPrefix);
    std::vector<char> name(sTemplate.begin(), sTemplate.end());
    name.push_back('\0');
    const int nFile = mkstemp(name.data());
    if (nFile < 0)
        Abort("cannot make a file from " + sTemplate + ": " + strerror(errno));
    // The open descriptor keeps the file alive without its name; closing it is up to the caller.
    unlink(name.data());
    return nFile;
}

CTempDir::CTempDir(const std::string& sPrefix) : m_sRoot(DvkMakeTempDir(sPrefix)) {}

CTempDir::~CTempDir()
{
    std::error_code error;
    // With an error_code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::filesystem::remove_all(m_sRoot, error);
}

std::string ReadWholeFile(const std::string& sPath)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(sPath, error))
        return "";
    std::ifstream file(sPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<unsigned char> ReadBytes(const std::string& sPath)
{
    const std::string sText = ReadWholeFile(sPath);
    return std::vector<unsigned char>(sText.begin(), sText.end());
}

void WriteBytes(const std::string& sPath, const std::vector<unsigned char>& data)
{
    WriteText(sPath, std::string(data.begin(), data.end()));
}

void WriteText(const std::string& sPath, const std::string& sText)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(sText.data(), static_cast<std::streamsize>(sText.size()));
    // Closing flushes the buffer, so a late error such as a full disk still reaches the check
    // below.
    out.close();
    if (!out.good())
        Abort("cannot write " + sPath);
}

std::vector<std::string> Lines(const std::string& sText)
{
    std::vector<std::string> lines;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    return lines;
}
