// Signatures made by the minisign program checked by the verifier, whole and with one
// thing changed after signing: the file, the trusted comment, the key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ImageSignature.h"
#include "MinisignFixture.h"
#include "MinisignKey.h"
#include "MinisignSignature.h"
#include "MinisignVerifier.h"

namespace
{

enum CHANGE
{
    CHANGE_NONE,
    CHANGE_FILE_BYTE,     // one byte of the file after signing
    CHANGE_FILE_APPENDED, // a byte appended to the file
    CHANGE_COMMENT,       // the trusted comment's text
    CHANGE_OTHER_KEY,     // checked with another key
    CHANGE_FORGED_KEY_ID, // signed by another key, its key id replaced by the trusted one's
    CHANGE_SIGNATURE_BIT, // one bit of the signature (global signature left as made)
};

struct VERIFY_CASE
{
    const char* szName;
    bool bLegacy;
    bool bEmptyFile;
    CHANGE nChange;
    const char* szWhy; // null: good
};

void PrintTo(const VERIFY_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const char kNoMatch[] = "the signature does not match the file";
const char kGlobal[] = "the global signature does not match";

const VERIFY_CASE VERIFY_CASES[] = {
    {"Prehashed", false, false, CHANGE_NONE, nullptr},
    {"Legacy", true, false, CHANGE_NONE, nullptr},
    {"PrehashedEmptyFile", false, true, CHANGE_NONE, nullptr},
    {"LegacyEmptyFile", true, true, CHANGE_NONE, nullptr},
    {"PrehashedFileByteChanged", false, false, CHANGE_FILE_BYTE, kNoMatch},
    {"LegacyFileByteChanged", true, false, CHANGE_FILE_BYTE, kNoMatch},
    {"PrehashedFileAppended", false, false, CHANGE_FILE_APPENDED, kNoMatch},
    {"PrehashedCommentChanged", false, false, CHANGE_COMMENT, kGlobal},
    {"LegacyCommentChanged", true, false, CHANGE_COMMENT, kGlobal},
    {"OtherKey", false, false, CHANGE_OTHER_KEY, "not by key"},
    {"ForgedKeyId", false, false, CHANGE_FORGED_KEY_ID, kGlobal},
    {"SignatureBitChanged", false, false, CHANGE_SIGNATURE_BIT, kGlobal},
};

int ReadKey(const std::string& sPath, CMinisignKey& key)
{
    const std::string sText = CMinisignFixture::Read(sPath);
    std::string sWhy;
    int bOk = key.Parse(sText.data(), sText.size(), sWhy);
    EXPECT_EQ(1, bOk) << sPath << ": " << sWhy;
    return bOk;
}

class MinisignVerify : public ::testing::TestWithParam<VERIFY_CASE>
{
protected:
    CMinisignFixture m_fixture;
};

TEST_P(MinisignVerify, Checks)
{
    const VERIFY_CASE& c = GetParam();
    m_fixture.MakeKey("trusted");
    m_fixture.MakeKey("other");
    std::string sData;
    for (int i = 0; !c.bEmptyFile && i < 70000; i++)
        sData += static_cast<char>(i * 7 + i / 256);
    const std::string sFile = m_fixture.Path("file");
    CMinisignFixture::Write(sFile, sData);
    m_fixture.Sign(sFile, c.nChange == CHANGE_FORGED_KEY_ID ? "other" : "trusted", c.bLegacy,
                   "made for the test");

    CMinisignKey key;
    CMinisignKey other;
    ASSERT_TRUE(ReadKey(m_fixture.Path("trusted.pub"), key));
    ASSERT_TRUE(ReadKey(m_fixture.Path("other.pub"), other));
    const std::string sText = CMinisignFixture::Read(sFile + ".minisig");
    CMinisignSignature signature;
    std::string sWhy;
    ASSERT_EQ(1, signature.Parse(sText.data(), sText.size(), sWhy)) << sWhy;

    switch (c.nChange)
    {
    case CHANGE_FILE_BYTE:
        sData[sData.size() / 2] ^= 0x01;
        CMinisignFixture::Write(sFile, sData);
        break;
    case CHANGE_FILE_APPENDED:
        CMinisignFixture::Write(sFile, sData + "x");
        break;
    case CHANGE_COMMENT:
        signature.m_sTrustedComment += ".";
        break;
    case CHANGE_OTHER_KEY:
        key = other;
        break;
    case CHANGE_FORGED_KEY_ID:
        memcpy(signature.m_keyId, key.m_keyId, sizeof(key.m_keyId));
        break;
    case CHANGE_SIGNATURE_BIT:
        signature.m_signature[5] ^= 0x10;
        break;
    case CHANGE_NONE:
        break;
    }

    // From a file and from memory alike.
    int nFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nFd, 0);
    sWhy.clear();
    const int bFile = CMinisignVerifier::VerifyFile(key, signature, nFd, sWhy);
    close(nFd);
    const std::string sFileWhy = sWhy;
    const std::string sNow = CMinisignFixture::Read(sFile);
    sWhy.clear();
    const int bData = CMinisignVerifier::VerifyData(
        key, signature, reinterpret_cast<const unsigned char*>(sNow.data()), sNow.size(), sWhy);
    EXPECT_EQ(c.szWhy == nullptr ? 1 : 0, bFile) << sFileWhy;
    EXPECT_EQ(bFile, bData) << sWhy;
    if (c.szWhy != nullptr)
    {
        EXPECT_NE(sFileWhy.find(c.szWhy), std::string::npos) << sFileWhy;
        EXPECT_EQ(sFileWhy, sWhy);
    }
}

INSTANTIATE_TEST_SUITE_P(Signing, MinisignVerify, ::testing::ValuesIn(VERIFY_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The image check: the signature file beside the image and a list of keys.
TEST(ImageSignatureCheck, StatesOfOneImage)
{
    CMinisignFixture fixture;
    fixture.MakeKey("a");
    fixture.MakeKey("b");
    const std::string sImage = fixture.Path("image.rom");
    CMinisignFixture::Write(sImage, "image bytes");
    std::vector<CTrustedKeys::TRUSTED_KEY> keys(2);
    keys[0].sFile = fixture.Path("b.pub");
    keys[1].sFile = fixture.Path("a.pub");
    ASSERT_TRUE(ReadKey(keys[0].sFile, keys[0].key));
    ASSERT_TRUE(ReadKey(keys[1].sFile, keys[1].key));

    CImageSignature check;
    EXPECT_EQ(IMAGE_SIGNATURE_MISSING,
              check.CheckWith(sImage.c_str(), (sImage + ".minisig").c_str(), keys));
    EXPECT_NE(check.m_sWhy.find("No such file"), std::string::npos) << check.m_sWhy;

    fixture.Sign(sImage, "a", false, "signed by a");
    EXPECT_EQ(IMAGE_SIGNATURE_VALID,
              check.CheckWith(sImage.c_str(), (sImage + ".minisig").c_str(), keys))
        << check.m_sWhy;
    EXPECT_EQ(keys[1].sFile, check.m_sKeyFile);
    EXPECT_EQ(keys[1].key.GetKeyIdText(), check.m_sKeyId);
    EXPECT_EQ("signed by a", check.m_sTrustedComment);
    EXPECT_NE(check.GetLogLine().find("verified with key " + check.m_sKeyId), std::string::npos)
        << check.GetLogLine();

    keys.pop_back();
    EXPECT_EQ(IMAGE_SIGNATURE_INVALID,
              check.CheckWith(sImage.c_str(), (sImage + ".minisig").c_str(), keys));
    EXPECT_NE(check.m_sWhy.find("which is not trusted"), std::string::npos) << check.m_sWhy;

    // A signature file that is a folder is not missing: it is invalid.
    const std::string sFolder = fixture.Path("folder.minisig");
    ASSERT_EQ(0, mkdir(sFolder.c_str(), 0755));
    EXPECT_EQ(IMAGE_SIGNATURE_INVALID, check.CheckWith(sImage.c_str(), sFolder.c_str(), keys));
}

// The signer's key is found by all eight bytes of its key id: a trusted key whose id
// differs from the signature's in any one byte (the same public key otherwise, so that
// only the id can tell them apart) does not verify it.
TEST(ImageSignatureCheck, KeyChosenByAllEightBytesOfTheKeyId)
{
    CMinisignFixture fixture;
    fixture.MakeKey("a");
    const std::string sImage = fixture.Path("image.rom");
    CMinisignFixture::Write(sImage, "image bytes");
    fixture.Sign(sImage, "a", false, "signed by a");
    std::vector<CTrustedKeys::TRUSTED_KEY> keys(1);
    keys[0].sFile = fixture.Path("a.pub");
    ASSERT_TRUE(ReadKey(keys[0].sFile, keys[0].key));
    CImageSignature check;
    ASSERT_EQ(IMAGE_SIGNATURE_VALID,
              check.CheckWith(sImage.c_str(), (sImage + ".minisig").c_str(), keys))
        << check.m_sWhy;
    for (size_t nByte = 0; nByte < MINISIGN_KEY_ID_SIZE; nByte++)
    {
        std::vector<CTrustedKeys::TRUSTED_KEY> near = keys;
        near[0].key.m_keyId[nByte] ^= 0x01;
        EXPECT_EQ(IMAGE_SIGNATURE_INVALID,
                  check.CheckWith(sImage.c_str(), (sImage + ".minisig").c_str(), near))
            << "key id byte " << nByte;
        EXPECT_NE(check.m_sWhy.find("which is not trusted"), std::string::npos) << check.m_sWhy;
    }
}

} // namespace
