// SHA-256 against an independent implementation (libsodium's portable code) over lengths
// around the 64-byte block and its 8-byte length field, a large input, starts at addresses
// that are not aligned and inputs fed in pieces that cut blocks at odd places; and against
// the published answers for a few messages.
#include "Sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ostream>
#include <string>
#include <vector>

#include "SessionWatch.h"

namespace
{

struct SHA256_CASE
{
    const char* szName;
    size_t nLength;             // bytes hashed
    size_t nOffset;             // where they start in the buffer
    std::vector<size_t> pieces; // the first Update calls' sizes; the rest in one more call
};

void PrintTo(const SHA256_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const SHA256_CASE kCases[] = {
    {"Empty", 0, 0, {}},
    {"OneByte", 1, 0, {}},
    // 55 bytes and the padding fill one block; from 56 on the length field needs a second.
    {"LastLengthInOneBlock", 55, 0, {}},
    {"FirstLengthInTwoBlocks", 56, 0, {}},
    {"OneShortOfABlock", 63, 0, {}},
    {"OneBlock", 64, 0, {}},
    {"OneBlockAndAByte", 65, 0, {}},
    {"TwoBlocksAndThePadding", 119, 0, {}},
    {"Big", (4u << 20) + 3, 0, {}},
    {"UnalignedStart", 4099, 1, {}},
    {"UnalignedStartBig", (1u << 20) + 17, 7, {}},
    {"PiecesAcrossBlocks", 1000, 0, {1, 63, 1, 0, 64, 127, 3, 200}},
    {"PiecesAtTheLengthField", 130, 0, {55, 1, 8, 0, 0}},
    {"EmptyPieces", 0, 0, {0, 0, 0}},
    {"UnalignedPieces", 70000, 3, {65535, 1, 2, 4093}},
    {"ByteByByte", 129, 0, std::vector<size_t>(128, 1)},
};

// The buffer: a pattern with no period of a block, and the offset in front.
std::vector<unsigned char> Buffer(const SHA256_CASE& c)
{
    std::vector<unsigned char> buffer(c.nOffset + c.nLength);
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = static_cast<unsigned char>((i * 167 + (i >> 9) * 11 + 5) & 0xFF);
    return buffer;
}

std::string Oracle(const unsigned char* pData, size_t nLength)
{
    unsigned char abyDigest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(abyDigest, pData, nLength);
    return DvkSha256Hex(abyDigest);
}

class Sha256Test : public ::testing::TestWithParam<SHA256_CASE>
{
};

TEST_P(Sha256Test, MatchesTheOracle)
{
    const SHA256_CASE& c = GetParam();
    const std::vector<unsigned char> buffer = Buffer(c);
    const unsigned char* pData = buffer.data() + c.nOffset;
    const std::string sWanted = Oracle(pData, c.nLength);

    CSha256 sha;
    size_t nDone = 0;
    for (size_t nPiece : c.pieces)
    {
        ASSERT_LE(nDone + nPiece, c.nLength);
        sha.Update(pData + nDone, nPiece);
        nDone += nPiece;
    }
    sha.Update(pData + nDone, c.nLength - nDone);
    const std::string sDigest = sha.Finish();
    EXPECT_EQ(sWanted, sDigest);
    EXPECT_EQ(1, CSha256::IsDigest(sDigest));

    unsigned char abyDigest[DVK_SHA256_BYTES];
    ASSERT_EQ(1, CSha256::Digest(pData, c.nLength, abyDigest));
    EXPECT_EQ(sWanted, DvkSha256Hex(abyDigest));

    CSha256 bytes;
    bytes.Update(pData, c.nLength);
    ASSERT_EQ(1, bytes.Finish(abyDigest));
    EXPECT_EQ(sWanted, DvkSha256Hex(abyDigest));
}

INSTANTIATE_TEST_SUITE_P(Lengths, Sha256Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SHA256_CASE>& info)
                         { return std::string(info.param.szName); });

struct KNOWN_ANSWER
{
    const char* szName;
    std::string sMessage;
    const char* szDigest;
};

void PrintTo(const KNOWN_ANSWER& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The answers published with the algorithm's description.
const KNOWN_ANSWER kKnownAnswers[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256KnownAnswerTest : public ::testing::TestWithParam<KNOWN_ANSWER>
{
};

TEST_P(Sha256KnownAnswerTest, GivesThePublishedDigest)
{
    const KNOWN_ANSWER& c = GetParam();
    CSha256 sha;
    sha.Update(c.sMessage.data(), c.sMessage.size());
    EXPECT_EQ(c.szDigest, sha.Finish());
}

INSTANTIATE_TEST_SUITE_P(Messages, Sha256KnownAnswerTest, ::testing::ValuesIn(kKnownAnswers),
                         [](const ::testing::TestParamInfo<KNOWN_ANSWER>& info)
                         { return std::string(info.param.szName); });

} // namespace
