/*
 * Runs the minisign program to make key pairs without a password and signatures by them, all kept
 * in one temporary folder. MakeKey and Sign build the secret key's path from the same name, so a
 * key must be made before anything is signed with it.
 */
#include "MinisignFixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "DvkSandbox.h"

CMinisignFixture::CMinisignFixture() : m_dir("dvksign-") {}

std::string CMinisignFixture::Path(const std::string& sName) const
{
    return m_dir.Path(sName);
}

std::string CMinisignFixture::MakeKey(const std::string& sName) const
{
    DVK_RUN_RESULT result = DvkRunProgram(
        {"minisign", "-G", "-W", "-p", Path(sName + ".pub"), "-s", Path(sName + ".key")});
    // EXPECT rather than ASSERT, as gtest's fatal checks work only in functions returning void.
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
