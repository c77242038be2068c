// dvkimage verify --key: an image file's minisign signature checked by the tool with the
// code dvksetup uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "MinisignFixture.h"

namespace
{

struct VERIFY_KEY_CASE
{
    const char* szName;
    std::vector<std::string> args; // after "verify"; KEY, OTHER, SIG, IMAGE stand for files
    int nExit;
    const char* szOut; // part of standard output, or null for none
    const char* szErr; // part of standard error, or null for none
};

void PrintTo(const VERIFY_KEY_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const VERIFY_KEY_CASE VERIFY_KEY_CASES[] = {
    {"Prehashed",
     {"IMAGE", "--key", "KEY"},
     0,
     "image.rom: signature valid, key KEYID, trusted comment: for the tool",
     nullptr},
    {"LegacyBesideItsImage",
     {"IMAGE", "--key", "KEY", "--signature", "LEGACY"},
     0,
     "signature valid, key KEYID",
     nullptr},
    {"ShortOptions", {"IMAGE", "-k", "KEY", "-x", "LEGACY"}, 0, "signature valid", nullptr},
    {"OtherKey", {"IMAGE", "--key", "OTHER"}, 1, nullptr, "dvkimage: verify: signature invalid: "},
    {"MissingSignature",
     {"IMAGE", "--key", "KEY", "--signature", "NONE"},
     1,
     nullptr,
     "signature missing: "},
    {"KeyFileNotAKey", {"IMAGE", "--key", "SIG"}, 1, nullptr, "is not a minisign public key"},
    {"SignatureWithoutKey",
     {"IMAGE", "--signature", "SIG"},
     2,
     nullptr,
     "--signature goes with --key"},
    {"NoKeyNoSignatureCheck", {"IMAGE"}, 0, "sound, 8 chunks", nullptr},
};

class DvkimageVerifyKey : public ::testing::TestWithParam<VERIFY_KEY_CASE>
{
};

TEST_P(DvkimageVerifyKey, Checks)
{
    const VERIFY_KEY_CASE& c = GetParam();
    CMinisignFixture fixture;
    const std::string sKey = fixture.MakeKey("key");
    const std::string sOther = fixture.MakeKey("other");
    CMinisignFixture::Write(fixture.Path("raw"), std::string(8 * 65536, 'x'));
    const std::string sImage = fixture.Path("image.rom");
    DVK_RUN_RESULT pack = DvkRunProgram({DvkBinDir() + "/dvkimage", "pack", fixture.Path("raw"),
                                         sImage, "--family", "W19", "--date", "06/01/2001"});
    ASSERT_EQ(0, pack.nExitCode) << pack.sErr;
    fixture.Sign(sImage, "key", false, "for the tool");
    fixture.Sign(sImage, "key", true, "legacy", fixture.Path("legacy.minisig"));
    std::string sKeyId = CMinisignFixture::Read(sKey);
    sKeyId = sKeyId.substr(sKeyId.find("public key ") + 11);
    sKeyId.erase(std::min(sKeyId.find('\n'), sKeyId.size()));

    std::vector<std::string> argv = {DvkBinDir() + "/dvkimage", "verify"};
    for (const std::string& sArg : c.args)
    {
        if (sArg == "IMAGE")
            argv.push_back(sImage);
        else if (sArg == "KEY")
            argv.push_back(sKey);
        else if (sArg == "OTHER")
            argv.push_back(sOther);
        else if (sArg == "SIG")
            argv.push_back(sImage + ".minisig");
        else if (sArg == "LEGACY")
            argv.push_back(fixture.Path("legacy.minisig"));
        else if (sArg == "NONE")
            argv.push_back(fixture.Path("none.minisig"));
        else
            argv.push_back(sArg);
    }
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(c.nExit, result.nExitCode) << result.sErr;
    auto expand = [&sKeyId](std::string sText)
    {
        const size_t nAt = sText.find("KEYID");
        if (nAt != std::string::npos)
            sText.replace(nAt, 5, sKeyId);
        return sText;
    };
    if (c.szOut != nullptr)
    {
        EXPECT_NE(std::string::npos, result.sOut.find(expand(c.szOut))) << result.sOut;
    }
    if (c.szErr != nullptr)
    {
        EXPECT_NE(std::string::npos, result.sErr.find(c.szErr)) << result.sErr;
    }
}

INSTANTIATE_TEST_SUITE_P(Signing, DvkimageVerifyKey, ::testing::ValuesIn(VERIFY_KEY_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
