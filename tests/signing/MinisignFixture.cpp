#include "MinisignFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "DvkSandbox.h"

CMinisignFixture::CMinisignFixture()
{
    const char* szTmp = getenv("TMPDIR");
    std::string sTemplate =
        std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") + "/dvksign-XXXXXX";
    std::vector<char> name(sTemplate.begin(), sTemplate.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "cannot make " << sTemplate;
    else
        m_sDir = name.data();
}

CMinisignFixture::~CMinisignFixture()
{
    if (!m_sDir.empty())
        std::filesystem::remove_all(m_sDir);
}

std::string CMinisignFixture::Path(const std::string& sName) const
{
    return m_sDir + "/" + sName;
}

std::string CMinisignFixture::MakeKey(const std::string& sName) const
{
    DVK_RUN_RESULT result = DvkRunProgram(
        {"minisign", "-G", "-W", "-p", Path(sName + ".pub"), "-s", Path(sName + ".key")});
    EXPECT_EQ(result.nExitCode, 0) << "minisign -G: " << result.sErr;
    return Path(sName + ".pub");
}

void CMinisignFixture::Sign(const std::string& sFile, const std::string& sKeyName, bool bLegacy,
                            const std::string& sComment, const std::string& sSignature) const
{
    std::vector<std::string> argv = {"minisign", "-S"};
    if (bLegacy)
        argv.push_back("-l");
    argv.insert(argv.end(), {"-s", Path(sKeyName + ".key"), "-m", sFile, "-x",
                             sSignature.empty() ? sFile + ".minisig" : sSignature, "-t", sComment});
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(result.nExitCode, 0) << "minisign -S: " << result.sErr;
}

std::string CMinisignFixture::Read(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CMinisignFixture::Write(const std::string& sPath, const std::string& sData)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sData;
    EXPECT_TRUE(out.good()) << sPath;
}
