// The signature policy of an update, end to end: the real dvksetup in simulated servers
// whose image was signed by the minisign program and whose /etc/dvksetup/trusted.d holds
// the row's keys (both placed by dvksim init). A refused update leaves flash, backup
// folder, ROM lock and journal as they were; with no key configured an unsigned image
// installs as it always did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "MinisignFixture.h"
#include "RomkitFile.h"

namespace fs = std::filesystem;

namespace
{

const uint64_t kFlashBase = 0xFFF80000u;
const size_t kRomSize = 8 * 0x10000;
const char kImage[] = "var/drovik/dvkw19.rom";
const char kRefused[] = "The firmware image signature could not be verified.";
const char kComment[] = "W19 release 06/01/2001";

enum KEYS
{
    KEYS_NONE,
    KEYS_TRUSTED,            // trusted.pub
    KEYS_OTHER_THEN_TRUSTED, // a.pub (another key), trusted.pub
    KEYS_BROKEN_AND_TRUSTED, // a broken.pub, trusted.pub
    KEYS_TRUSTED_OPEN,       // trusted.pub, writable by others
};

enum SIGNATURE
{
    SIGNATURE_NONE,
    SIGNATURE_PREHASHED,      // minisign -S by the trusted key
    SIGNATURE_LEGACY,         // minisign -S -l by the trusted key
    SIGNATURE_OTHER_KEY,      // by a key that is not trusted
    SIGNATURE_COMMENT_EDITED, // the trusted comment's text changed
    SIGNATURE_TRUNCATED,      // cut inside its second line
    SIGNATURE_MALFORMED,      // a character of the global signature outside base64
};

struct SIGNED_CASE
{
    const char* szName;
    KEYS nKeys;
    SIGNATURE nSignature;
    bool bImageChanged; // a byte of the image's header changed after signing
    bool bInteractive;
    bool bInstalls;
    std::vector<std::string> logLines; // lines the log must hold, in order
};

void PrintTo(const SIGNED_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const std::string kVerified =
    "Firmware image signature of /var/drovik/dvkw19.rom verified with key ";
const std::string kInvalid = "Firmware image signature invalid: /var/drovik/dvkw19.rom";

const SIGNED_CASE SIGNED_CASES[] = {
    {"NoKeyUnsignedInstalls", KEYS_NONE, SIGNATURE_NONE, false, false, true, {}},
    {"NoKeySignatureNotLookedAt", KEYS_NONE, SIGNATURE_TRUNCATED, false, false, true, {}},
    {"PrehashedInstalls",
     KEYS_TRUSTED,
     SIGNATURE_PREHASHED,
     false,
     false,
     true,
     {kVerified, std::string("trusted comment: ") + kComment}},
    {"LegacyInstalls", KEYS_TRUSTED, SIGNATURE_LEGACY, false, false, true, {kVerified}},
    {"SecondKeyProvesIt",
     KEYS_OTHER_THEN_TRUSTED,
     SIGNATURE_PREHASHED,
     false,
     false,
     true,
     {kVerified}},
    {"BrokenKeyFileNamedTrustedOneProvesIt",
     KEYS_BROKEN_AND_TRUSTED,
     SIGNATURE_PREHASHED,
     false,
     false,
     true,
     {"Trusted key file /etc/dvksetup/trusted.d/broken.pub ignored: line 2:", kVerified}},
    {"InteractivePrehashedInstalls",
     KEYS_TRUSTED,
     SIGNATURE_PREHASHED,
     false,
     true,
     true,
     {kVerified}},
    {"ImageChangedAfterSigning",
     KEYS_TRUSTED,
     SIGNATURE_PREHASHED,
     true,
     false,
     false,
     {kInvalid + ".minisig: the signature does not match the file", kRefused}},
    {"LegacyImageChangedAfterSigning",
     KEYS_TRUSTED,
     SIGNATURE_LEGACY,
     true,
     false,
     false,
     {"the signature does not match the file", kRefused}},
    {"UntrustedKey",
     KEYS_TRUSTED,
     SIGNATURE_OTHER_KEY,
     false,
     false,
     false,
     {"which is not trusted", kRefused}},
    {"MissingSignature",
     KEYS_TRUSTED,
     SIGNATURE_NONE,
     false,
     false,
     false,
     {"Firmware image signature missing: /var/drovik/dvkw19.rom.minisig: No such file", kRefused}},
    {"InteractiveMissingSignature",
     KEYS_TRUSTED,
     SIGNATURE_NONE,
     false,
     true,
     false,
     {"Firmware image signature missing", kRefused}},
    {"TrustedCommentChanged",
     KEYS_TRUSTED,
     SIGNATURE_COMMENT_EDITED,
     false,
     false,
     false,
     {"the global signature does not match", kRefused}},
    {"TruncatedSignature",
     KEYS_TRUSTED,
     SIGNATURE_TRUNCATED,
     false,
     false,
     false,
     {kInvalid + ".minisig: line 2: not the base64 text of 74 bytes", kRefused}},
    {"MalformedSignature",
     KEYS_TRUSTED,
     SIGNATURE_MALFORMED,
     false,
     false,
     false,
     {"line 4: not the base64 text of 64 bytes", kRefused}},
    {"KeyFileWritableByOthers",
     KEYS_TRUSTED_OPEN,
     SIGNATURE_PREHASHED,
     false,
     false,
     false,
     {"Trusted key file /etc/dvksetup/trusted.d/trusted.pub ignored: it is writable by group or "
      "others",
      "which is not trusted", kRefused}},
};

std::vector<unsigned char> ReadFlash(const CSimMachine& machine)
{
    std::vector<unsigned char> flash(kRomSize);
    int fd = open((machine.Root() + "/physmem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
    {
        EXPECT_EQ(static_cast<ssize_t>(kRomSize),
                  pread(fd, flash.data(), kRomSize, static_cast<off_t>(kFlashBase)));
        close(fd);
    }
    return flash;
}

class SignedUpdate : public ::testing::TestWithParam<SIGNED_CASE>
{
protected:
    // The raw firmware, the image file dvksim init makes of it, two key pairs and the
    // signatures, made once for all rows.
    static void SetUpTestSuite()
    {
        s_pFiles = new CMinisignFixture;
        s_oldFlash.assign(kRomSize, 0);
        s_newFlash.assign(kRomSize, 0);
        for (size_t i = 0; i < kRomSize; i++)
        {
            s_oldFlash[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
            s_newFlash[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
        }
        CMinisignFixture::Write(Path("old.bin"), std::string(s_oldFlash.begin(), s_oldFlash.end()));
        CMinisignFixture::Write(Path("new.bin"), std::string(s_newFlash.begin(), s_newFlash.end()));
        {
            CSimMachine scratch(InitArgs());
            CMinisignFixture::Write(Path("dvkw19.rom"), scratch.ReadFile(kImage));
        }
        s_pFiles->MakeKey("trusted");
        s_pFiles->MakeKey("a");
        CMinisignFixture::Write(Path("broken.pub"), "untrusted comment: broken\nRWQ=\n");
        s_pFiles->Sign(Path("dvkw19.rom"), "trusted", false, kComment, Path("prehashed.minisig"));
        s_pFiles->Sign(Path("dvkw19.rom"), "trusted", true, kComment, Path("legacy.minisig"));
        s_pFiles->Sign(Path("dvkw19.rom"), "a", false, kComment, Path("other.minisig"));
        const std::string sGood = CMinisignFixture::Read(Path("prehashed.minisig"));
        std::string sEdited = sGood;
        sEdited.replace(sEdited.find(kComment), 3, "X27");
        CMinisignFixture::Write(Path("edited.minisig"), sEdited);
        CMinisignFixture::Write(Path("truncated.minisig"), sGood.substr(0, sGood.find('\n') + 50));
        std::string sMalformed = sGood;
        sMalformed[sMalformed.size() - 10] = '!';
        CMinisignFixture::Write(Path("malformed.minisig"), sMalformed);
    }
    static void TearDownTestSuite()
    {
        delete s_pFiles;
        s_pFiles = nullptr;
    }

    static std::string Path(const std::string& sName) { return s_pFiles->Path(sName); }

    static std::vector<std::string> InitArgs()
    {
        return {"--rom-name",    "W19 v1.0",      "--rom-date", "05/15/2000",
                "--flash",       Path("old.bin"), "--config",   "--image",
                Path("new.bin"), "--image-date",  "06/01/2001"};
    }

    static std::vector<std::string> InitArgs(const SIGNED_CASE& c)
    {
        std::vector<std::string> args = InitArgs();
        const char* const SIGNATURE_FILES[] = {
            nullptr,          "prehashed.minisig", "legacy.minisig",   "other.minisig",
            "edited.minisig", "truncated.minisig", "malformed.minisig"};
        if (c.nSignature != SIGNATURE_NONE)
            args.insert(args.end(), {"--image-signature", Path(SIGNATURE_FILES[c.nSignature])});
        if (c.nKeys == KEYS_OTHER_THEN_TRUSTED)
            args.insert(args.end(), {"--trusted-key", Path("a.pub")});
        if (c.nKeys == KEYS_BROKEN_AND_TRUSTED)
            args.insert(args.end(), {"--trusted-key", Path("broken.pub")});
        if (c.nKeys != KEYS_NONE)
            args.insert(args.end(), {"--trusted-key", Path("trusted.pub")});
        return args;
    }

    static CMinisignFixture* s_pFiles;
    static std::vector<unsigned char> s_oldFlash;
    static std::vector<unsigned char> s_newFlash;
};

CMinisignFixture* SignedUpdate::s_pFiles = nullptr;
std::vector<unsigned char> SignedUpdate::s_oldFlash;
std::vector<unsigned char> SignedUpdate::s_newFlash;

TEST_P(SignedUpdate, Runs)
{
    const SIGNED_CASE& c = GetParam();
    CSimMachine machine(InitArgs(c));
    if (c.bImageChanged)
    {
        // A byte of the revision text after its date: the image stays sound otherwise.
        std::string sImage = machine.ReadFile(kImage);
        ASSERT_EQ(CMinisignFixture::Read(Path("dvkw19.rom")), sImage);
        sImage[offsetof(ROM_HEADER, rom_revision) + 30] ^= 0x20;
        machine.WriteFile(kImage, sImage);
    }
    if (c.nKeys == KEYS_TRUSTED_OPEN)
    {
        ASSERT_EQ(0, chmod((machine.Root() + "/etc/dvksetup/trusted.d/trusted.pub").c_str(), 0646));
    }
    const std::string sLockBefore = machine.ReadFile("romlock");

    DVK_RUN_RESULT result =
        machine.Run({DvkBinDir() + "/dvksetup", c.bInteractive ? "--force" : "--silent"}, {},
                    c.bInteractive ? "n\n" : "");
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    size_t nAt = 0;
    for (const std::string& sLine : c.logLines)
    {
        const size_t nFound = sLog.find(sLine, nAt);
        EXPECT_NE(std::string::npos, nFound) << "log lacks: " << sLine << "\n" << sLog;
        if (nFound != std::string::npos)
            nAt = nFound + sLine.size();
    }
    if (c.bInstalls)
    {
        EXPECT_EQ(2, result.nExitCode) << result.sErr;
        EXPECT_TRUE(ReadFlash(machine) == s_newFlash) << "the new image was not written";
        EXPECT_EQ(std::string::npos, sLog.find(kRefused)) << sLog;
        EXPECT_EQ(std::string::npos, result.sOut.find(kRefused)) << result.sOut;
        return;
    }
    EXPECT_EQ(1, result.nExitCode) << result.sErr;
    EXPECT_NE(std::string::npos, sLog.find(std::string("\n") + kRefused + "\n")) << sLog;
    if (!c.bInteractive)
    {
        EXPECT_EQ("", result.sOut) << "silent mode writes nothing to the console";
    }
    else
    {
        EXPECT_NE(std::string::npos, result.sOut.find(std::string(kRefused) + "\n")) << result.sOut;
    }
    EXPECT_TRUE(ReadFlash(machine) == s_oldFlash) << "the flash was changed";
    EXPECT_FALSE(fs::exists(fs::path(machine.Root()) / "var/drovik/backup"));
    EXPECT_EQ("", machine.Journal()) << "the ROM driver, flash driver or post-update step ran";
    EXPECT_EQ(sLockBefore, machine.ReadFile("romlock"));
}

INSTANTIATE_TEST_SUITE_P(Signing, SignedUpdate, ::testing::ValuesIn(SIGNED_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A host installer's Install through libdvkcomp.so keeps to the same rule: refused, with
// the reason and the text handed to its logger, nothing touched; installed once signed.
TEST_F(SignedUpdate, HostInstallerKeepsToTheRule)
{
    for (const bool bSigned : {false, true})
    {
        SIGNED_CASE c = {"",    KEYS_TRUSTED, bSigned ? SIGNATURE_PREHASHED : SIGNATURE_NONE,
                         false, false,        bSigned,
                         {}};
        CSimMachine machine(InitArgs(c));
        DVK_RUN_RESULT result =
            machine.Run({DvkBinDir() + "/dvkhost", "--install-silent", "libdvkcomp.so"});
        EXPECT_EQ(0, result.nExitCode) << result.sErr;
        if (bSigned)
        {
            EXPECT_NE(std::string::npos, result.sOut.find(kVerified)) << result.sOut;
            EXPECT_NE(std::string::npos, result.sOut.find("install silent [2]\n")) << result.sOut;
            EXPECT_TRUE(ReadFlash(machine) == s_newFlash);
            continue;
        }
        EXPECT_NE(std::string::npos,
                  result.sOut.find(std::string(kRefused) + "\ninstall silent [0]\n"))
            << result.sOut;
        EXPECT_TRUE(ReadFlash(machine) == s_oldFlash);
        EXPECT_EQ("", machine.Journal());
    }
}

} // namespace
