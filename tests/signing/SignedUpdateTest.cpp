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
    KEYS_FOLDER_DANGLING,    // no key; trusted.d a dangling symlink
    KEYS_FOLDER_OPEN,        // no key; trusted.d empty and writable by everyone
};

enum SIGNATURE
{
    SIGNATURE_NONE,
    SIGNATURE_PREHASHED,            // minisign -S by the trusted key
    SIGNATURE_LEGACY,               // minisign -S -l by the trusted key
    SIGNATURE_OTHER_KEY,            // by a key that is not trusted
    SIGNATURE_COMMENT_EDITED,       // the trusted comment's text changed
    SIGNATURE_TRUNCATED,            // cut inside its second line
    SIGNATURE_MALFORMED,            // a character of the global signature outside base64
    SIGNATURE_OTHER_KEY_GOOD_LATER, // by a key that is not trusted, and dvkw19z.rom (a copy
                                    // that the search would find next) by the trusted key
};

struct SIGNED_CASE
{
    const char* szName;
    KEYS nKeys;
    SIGNATURE nSignature;
    bool bImageChanged; // a byte of the image's header changed after signing
    bool bInteractive;
    bool bInstalls;
    const char* szState;               // the dry run's signature state
    std::vector<std::string> logLines; // lines the log must hold, in order
};

void PrintTo(const SIGNED_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const std::string kVerified =
    "Firmware image signature of /var/drovik/dvkw19.rom verified with key ";
const std::string kInvalid = "Firmware image signature invalid: /var/drovik/dvkw19.rom";

// clang-format off
const SIGNED_CASE SIGNED_CASES[] = {
    // name                                  keys                     signature
    //   image changed, interactive, installs, dry run's state, log lines
    {"NoKeyUnsignedInstalls",                KEYS_NONE,               SIGNATURE_NONE,
     false, false, true,  "not-required", {}},
    {"NoKeySignatureNotLookedAt",            KEYS_NONE,               SIGNATURE_TRUNCATED,
     false, false, true,  "not-required", {}},
    {"PrehashedInstalls",                    KEYS_TRUSTED,            SIGNATURE_PREHASHED,
     false, false, true,  "valid", {kVerified, std::string("trusted comment: ") + kComment}},
    {"LegacyInstalls",                       KEYS_TRUSTED,            SIGNATURE_LEGACY,
     false, false, true,  "valid", {kVerified}},
    {"SecondKeyProvesIt",                    KEYS_OTHER_THEN_TRUSTED, SIGNATURE_PREHASHED,
     false, false, true,  "valid", {kVerified}},
    {"BrokenKeyFileNamedTrustedOneProvesIt", KEYS_BROKEN_AND_TRUSTED, SIGNATURE_PREHASHED,
     false, false, true,  "valid",
     {"Trusted key file /etc/dvksetup/trusted.d/broken.pub ignored: line 2:", kVerified}},
    {"InteractivePrehashedInstalls",         KEYS_TRUSTED,            SIGNATURE_PREHASHED,
     false, true,  true,  "valid", {kVerified}},
    {"ImageChangedAfterSigning",             KEYS_TRUSTED,            SIGNATURE_PREHASHED,
     true,  false, false, "invalid",
     {kInvalid + ".minisig: the signature does not match the file", kRefused}},
    {"LegacyImageChangedAfterSigning",       KEYS_TRUSTED,            SIGNATURE_LEGACY,
     true,  false, false, "invalid", {"the signature does not match the file", kRefused}},
    {"UntrustedKey",                         KEYS_TRUSTED,            SIGNATURE_OTHER_KEY,
     false, false, false, "invalid", {"which is not trusted", kRefused}},
    {"MissingSignature",                     KEYS_TRUSTED,            SIGNATURE_NONE,
     false, false, false, "missing",
     {"Firmware image signature missing: /var/drovik/dvkw19.rom.minisig: No such file", kRefused}},
    {"InteractiveMissingSignature",          KEYS_TRUSTED,            SIGNATURE_NONE,
     false, true,  false, "missing", {"Firmware image signature missing", kRefused}},
    {"TrustedCommentChanged",                KEYS_TRUSTED,            SIGNATURE_COMMENT_EDITED,
     false, false, false, "invalid", {"the global signature does not match", kRefused}},
    {"TruncatedSignature",                   KEYS_TRUSTED,            SIGNATURE_TRUNCATED,
     false, false, false, "invalid",
     {kInvalid + ".minisig: line 2: not the base64 text of 74 bytes", kRefused}},
    {"MalformedSignature",                   KEYS_TRUSTED,            SIGNATURE_MALFORMED,
     false, false, false, "invalid", {"line 4: not the base64 text of 64 bytes", kRefused}},
    {"KeyFileWritableByOthers",              KEYS_TRUSTED_OPEN,       SIGNATURE_PREHASHED,
     false, false, false, "invalid",
     {"Trusted key file /etc/dvksetup/trusted.d/trusted.pub ignored: it is writable by group "
      "or others", "which is not trusted", kRefused}},
    // A folder of keys that is not root's own real folder refuses every image, even
    // without a key in it: planting one cannot turn signing off.
    {"DanglingKeysFolderRefusesAll",         KEYS_FOLDER_DANGLING,    SIGNATURE_NONE,
     false, false, false, "missing",
     {"The trusted keys folder is refused, so is every image: /etc/dvksetup/trusted.d: it is a "
      "symbolic link, not a folder", kRefused}},
    {"EmptyKeysFolderOpenToOthersRefusesAll", KEYS_FOLDER_OPEN,       SIGNATURE_NONE,
     false, false, false, "missing",
     {"The trusted keys folder is refused, so is every image: /etc/dvksetup/trusted.d: it is "
      "writable by group or others", kRefused}},
    // A bad signature refuses the image the search found; it never takes the next one.
    {"BadSignatureFirstGoodOneLater",        KEYS_TRUSTED,
     SIGNATURE_OTHER_KEY_GOOD_LATER,
     false, false, false, "invalid", {kInvalid, "which is not trusted", kRefused}},
};
// clang-format on

std::vector<unsigned char> ReadFlash(const CSimMachine& machine)
{
    return machine.ReadMemory(kFlashBase, kRomSize);
}

class SignedFiles : public ::testing::Test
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
            nullptr,          "prehashed.minisig", "legacy.minisig",    "other.minisig",
            "edited.minisig", "truncated.minisig", "malformed.minisig", "other.minisig"};
        if (c.nSignature != SIGNATURE_NONE)
            args.insert(args.end(), {"--image-signature", Path(SIGNATURE_FILES[c.nSignature])});
        if (c.nKeys == KEYS_OTHER_THEN_TRUSTED)
            args.insert(args.end(), {"--trusted-key", Path("a.pub")});
        if (c.nKeys == KEYS_BROKEN_AND_TRUSTED)
            args.insert(args.end(), {"--trusted-key", Path("broken.pub")});
        if (c.nKeys != KEYS_NONE && c.nKeys != KEYS_FOLDER_DANGLING && c.nKeys != KEYS_FOLDER_OPEN)
            args.insert(args.end(), {"--trusted-key", Path("trusted.pub")});
        return args;
    }

    static CMinisignFixture* s_pFiles;
    static std::vector<unsigned char> s_oldFlash;
    static std::vector<unsigned char> s_newFlash;
};

CMinisignFixture* SignedFiles::s_pFiles = nullptr;
std::vector<unsigned char> SignedFiles::s_oldFlash;
std::vector<unsigned char> SignedFiles::s_newFlash;

class SignedUpdate : public SignedFiles, public ::testing::WithParamInterface<SIGNED_CASE>
{
};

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
    const std::string sLater = "var/drovik/dvkw19z.rom";
    if (c.nSignature == SIGNATURE_OTHER_KEY_GOOD_LATER)
    {
        machine.WriteFile(sLater, machine.ReadFile(kImage));
        machine.WriteFile(sLater + ".minisig", CMinisignFixture::Read(Path("prehashed.minisig")));
    }
    if (c.nKeys == KEYS_TRUSTED_OPEN)
    {
        ASSERT_EQ(0, chmod((machine.Root() + "/etc/dvksetup/trusted.d/trusted.pub").c_str(), 0646));
    }
    const std::string sKeys = machine.Root() + "/etc/dvksetup/trusted.d";
    if (c.nKeys == KEYS_FOLDER_DANGLING)
    {
        ASSERT_EQ(0, rmdir(sKeys.c_str()));
        ASSERT_EQ(0, symlink("/etc/dvksetup/keys", sKeys.c_str()));
    }
    if (c.nKeys == KEYS_FOLDER_OPEN)
    {
        ASSERT_EQ(0, chmod(sKeys.c_str(), 0777));
    }
    const std::string sLockBefore = machine.ReadFile("romlock");

    // The dry run foretells it: the signature's state, and the silent run's exit status.
    const std::string sMode = c.bInteractive ? "--force" : "--silent";
    DVK_RUN_RESULT dry = machine.Run({DvkBinDir() + "/dvksetup", "--dry-run", "--json", sMode});
    DVK_RUN_RESULT facts = DvkRunProgram(
        {"python3", "-c",
         "import json,sys; d=json.load(sys.stdin); s=d['signature']; "
         "print(s['state'], s['key_id'] is not None, s['trusted_comment'], d['exit_status'], "
         "sep='|')"},
        dry.sOut);
    const bool bParsed = c.nSignature != SIGNATURE_NONE && c.nSignature != SIGNATURE_TRUNCATED &&
                         c.nSignature != SIGNATURE_MALFORMED && c.nKeys != KEYS_NONE;
    const std::string sComment =
        !bParsed ? "None"
                 : (c.nSignature == SIGNATURE_COMMENT_EDITED ? std::string("X27") + (kComment + 3)
                                                             : std::string(kComment));
    EXPECT_EQ(std::string(c.szState) + "|" + (bParsed ? "True" : "False") + "|" + sComment + "|" +
                  (c.bInstalls ? "2" : "1") + "\n",
              facts.sOut)
        << dry.sOut << facts.sErr;

    DVK_RUN_RESULT result =
        machine.Run({DvkBinDir() + "/dvksetup", sMode}, {}, c.bInteractive ? "n\n" : "");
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
    // The other file is named only as one not taken, once.
    const std::string sNotTaken = "Other Image Not Taken: ";
    const size_t nOther = sLog.find("dvkw19z.rom");
    if (nOther != std::string::npos)
    {
        EXPECT_EQ(sLog.rfind(sNotTaken, nOther) + sNotTaken.size(), nOther) << sLog;
        EXPECT_EQ(std::string::npos, sLog.find("dvkw19z.rom", nOther + 1))
            << "another image was taken\n"
            << sLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Signing, SignedUpdate, ::testing::ValuesIn(SIGNED_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A backup that this machine wrote, restored with --image, needs no signature; the same
// bytes anywhere else, or in a backup folder or file that others may write, do.
enum RESTORE_FROM
{
    RESTORE_BACKUP,               // /var/drovik/backup/DVKW1901.0AF
    RESTORE_COPY,                 // a copy in /var/drovik
    RESTORE_GROUP_WRITABLE_DIR,   // the backup, its folder writable by the group
    RESTORE_OTHERS_WRITABLE_FILE, // the backup, writable by others
    RESTORE_LINK_TO_COPY,         // a symlink in the backup folder to the copy
    RESTORE_FOLDER_LINK,          // the backup folder a symlink "backup -> .", the copy
                                  // named through it
    RESTORE_OTHER_OWNERS_FILE,    // the backup, owned by another user
};

struct RESTORE_CASE
{
    const char* szName;
    RESTORE_FROM nFrom;
    bool bRestores;
};

void PrintTo(const RESTORE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const RESTORE_CASE RESTORE_CASES[] = {
    {"OwnBackupNeedsNoSignature", RESTORE_BACKUP, true},
    {"CopyElsewhereNeedsOne", RESTORE_COPY, false},
    {"GroupWritableFolderNeedsOne", RESTORE_GROUP_WRITABLE_DIR, false},
    {"BackupWritableByOthersNeedsOne", RESTORE_OTHERS_WRITABLE_FILE, false},
    {"LinkOutOfTheFolderNeedsOne", RESTORE_LINK_TO_COPY, false},
    {"FolderLinkedToItsParentNeedsOne", RESTORE_FOLDER_LINK, false},
    {"BackupOfAnotherOwnerNeedsOne", RESTORE_OTHER_OWNERS_FILE, false},
};

class SignedRestore : public SignedFiles, public ::testing::WithParamInterface<RESTORE_CASE>
{
};

TEST_P(SignedRestore, Restores)
{
    const RESTORE_CASE& c = GetParam();
    // An unsigned update while no key is configured leaves the backup of the old flash.
    CSimMachine machine(InitArgs());
    const std::string sSetup = DvkBinDir() + "/dvksetup";
    ASSERT_EQ(2, machine.Run({sSetup, "--silent"}).nExitCode);
    ASSERT_TRUE(ReadFlash(machine) == s_newFlash);
    machine.WriteFile("etc/dvksetup/trusted.d/trusted.pub",
                      CMinisignFixture::Read(Path("trusted.pub")));
    const std::string sBackup = "var/drovik/backup/DVKW1901.0AF";
    machine.WriteFile("var/drovik/old.rom", machine.ReadFile(sBackup));
    std::string sImage = "/" + sBackup;
    switch (c.nFrom)
    {
    case RESTORE_COPY:
        sImage = "/var/drovik/old.rom";
        break;
    case RESTORE_GROUP_WRITABLE_DIR:
        ASSERT_EQ(0, chmod((machine.Root() + "/var/drovik/backup").c_str(), 0775));
        break;
    case RESTORE_OTHERS_WRITABLE_FILE:
        ASSERT_EQ(0, chmod((machine.Root() + "/" + sBackup).c_str(), 0646));
        break;
    case RESTORE_LINK_TO_COPY:
        ASSERT_EQ(0, symlink("../old.rom", (machine.Root() + "/var/drovik/backup/link").c_str()));
        sImage = "/var/drovik/backup/link";
        break;
    case RESTORE_FOLDER_LINK:
    {
        const std::string sDrovik = machine.Root() + "/var/drovik";
        ASSERT_EQ(0, rename((sDrovik + "/backup").c_str(), (sDrovik + "/kept").c_str()));
        ASSERT_EQ(0, symlink(".", (sDrovik + "/backup").c_str()));
        sImage = "/var/drovik/backup/old.rom";
        break;
    }
    case RESTORE_OTHER_OWNERS_FILE:
        ASSERT_EQ(0, chown((machine.Root() + "/" + sBackup).c_str(), 1000, 1000));
        ASSERT_EQ(0, chmod((machine.Root() + "/" + sBackup).c_str(), 0644));
        break;
    case RESTORE_BACKUP:
        break;
    }

    DVK_RUN_RESULT dry = machine.Run({sSetup, "--dry-run", "--json", "--image", sImage, "--force"});
    DVK_RUN_RESULT state = DvkRunProgram(
        {"python3", "-c", "import json,sys; print(json.load(sys.stdin)['signature']['state'])"},
        dry.sOut);
    EXPECT_EQ(c.bRestores ? "not-required\n" : "missing\n", state.sOut) << dry.sOut;

    DVK_RUN_RESULT result = machine.Run({sSetup, "--image", sImage, "--force", "--silent"});
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    if (c.bRestores)
    {
        EXPECT_EQ(2, result.nExitCode) << sLog;
        EXPECT_TRUE(ReadFlash(machine) == s_oldFlash) << "the backup was not restored";
        EXPECT_NE(std::string::npos,
                  sLog.find("Firmware image signature of /" + sBackup +
                            " not required: a backup of this machine in /var/drovik/backup\n"))
            << sLog;
        return;
    }
    EXPECT_EQ(1, result.nExitCode) << sLog;
    EXPECT_TRUE(ReadFlash(machine) == s_newFlash) << "the flash was changed";
    EXPECT_NE(std::string::npos, sLog.rfind(std::string(kRefused) + "\n")) << sLog;
}

INSTANTIATE_TEST_SUITE_P(Signing, SignedRestore, ::testing::ValuesIn(RESTORE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A host installer's Install through libdvkcomp.so keeps to the same rule: refused, with
// the reason and the text handed to its logger, nothing touched; installed once signed.
TEST_F(SignedFiles, HostInstallerKeepsToTheRule)
{
    for (const bool bSigned : {false, true})
    {
        SIGNED_CASE c = {"",
                         KEYS_TRUSTED,
                         bSigned ? SIGNATURE_PREHASHED : SIGNATURE_NONE,
                         false,
                         false,
                         bSigned,
                         nullptr,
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
