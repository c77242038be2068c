// dvksim init: the SMBIOS tables and flash window it leaves in physmem, its refusals,
// and making an existing machine afresh.
#include "DvkSandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<unsigned char> ReadPhysmem(const std::string& sRoot, unsigned long long ullAddress,
                                       size_t nLength)
{
    std::vector<unsigned char> bytes(nLength);
    int nFd = open((sRoot + "/physmem").c_str(), O_RDONLY);
    EXPECT_GE(nFd, 0);
    EXPECT_EQ(pread(nFd, bytes.data(), nLength, static_cast<off_t>(ullAddress)),
              static_cast<ssize_t>(nLength));
    close(nFd);
    return bytes;
}

unsigned int Word(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

unsigned int ByteSum(const unsigned char* p, size_t nLength)
{
    unsigned int nSum = 0;
    for (size_t i = 0; i < nLength; ++i)
        nSum += p[i];
    return nSum & 0xFF;
}

// What a reader finds in the machine's SMBIOS tables, read here without the writer's help.
struct FOUND_SMBIOS
{
    bool bAnchor = false;
    std::string sRomName, sRomDate, sProduct;
    std::vector<int> types;
};

FOUND_SMBIOS ReadSmbios(const std::string& sRoot)
{
    FOUND_SMBIOS found;
    std::vector<unsigned char> window = ReadPhysmem(sRoot, 0xF0000, 0x10000);
    const unsigned char* pEps = nullptr;
    for (size_t nOffset = 0; nOffset + 31 <= window.size(); nOffset += 16)
    {
        if (memcmp(&window[nOffset], "_SM_", 4) == 0)
        {
            pEps = &window[nOffset];
            break;
        }
    }
    if (pEps == nullptr)
        return found;
    found.bAnchor = true;
    EXPECT_EQ(pEps[5], 31);
    EXPECT_EQ(pEps[6], 2); // version 2.x
    EXPECT_EQ(ByteSum(pEps, 31), 0u);
    EXPECT_EQ(memcmp(pEps + 16, "_DMI_", 5), 0);
    EXPECT_EQ(ByteSum(pEps + 16, 15), 0u);

    const unsigned int nLength = Word(pEps + 22);
    const unsigned long ulAddress =
        Word(pEps + 24) | (static_cast<unsigned long>(Word(pEps + 26)) << 16);
    const unsigned int nCount = Word(pEps + 28);
    EXPECT_LT(ulAddress + nLength, 0x100000u);
    std::vector<unsigned char> table = ReadPhysmem(sRoot, ulAddress, nLength);
    size_t nAt = 0;
    for (unsigned int n = 0; n < nCount; ++n)
    {
        if (nAt + 4 > table.size())
        {
            ADD_FAILURE() << "structure " << n << " beyond the table";
            break;
        }
        const unsigned char* pStructure = &table[nAt];
        std::vector<std::string> strings;
        size_t nString = nAt + pStructure[1];
        while (nString < table.size() && table[nString] != 0)
        {
            std::string sText(reinterpret_cast<const char*>(&table[nString]));
            strings.push_back(sText);
            nString += sText.size() + 1;
        }
        if (strings.empty())
            ++nString; // no strings: two NULs
        auto String = [&strings](unsigned char byNumber) {
            return byNumber == 0 || byNumber > strings.size() ? std::string()
                                                              : strings[byNumber - 1];
        };
        found.types.push_back(pStructure[0]);
        if (pStructure[0] == 0)
        {
            found.sRomName = String(pStructure[5]);
            found.sRomDate = String(pStructure[8]);
        }
        if (pStructure[0] == 1)
            found.sProduct = String(pStructure[5]);
        nAt = nString + 1;
    }
    EXPECT_EQ(nAt, nLength) << "table length does not match its structures";
    return found;
}

struct SMBIOS_CASE
{
    const char* szName;
    std::vector<std::string> initArgs;
    const char* szRomName;
    const char* szRomDate;
    const char* szProduct;
};

// Test names and failure messages show the case by its name.
void PrintTo(const SMBIOS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const SMBIOS_CASE SMBIOS_CASES[] = {
    {"Defaults", {}, "W19 v1.0", "05/15/2000", "Server"},
    {"Given",
     {"--rom-name", "X42 v2.3", "--rom-date", "12/31/2021", "--product", "ProLine 9000"},
     "X42 v2.3",
     "12/31/2021",
     "ProLine 9000"},
    {"EmptyRomName", {"--rom-name", ""}, "", "05/15/2000", "Server"},
};

class SimInitSmbios : public ::testing::TestWithParam<SMBIOS_CASE>
{
};

TEST_P(SimInitSmbios, TablesHoldTheGivenStrings)
{
    CSimMachine machine(GetParam().initArgs);
    FOUND_SMBIOS found = ReadSmbios(machine.Root());
    ASSERT_TRUE(found.bAnchor);
    EXPECT_EQ(found.sRomName, GetParam().szRomName);
    EXPECT_EQ(found.sRomDate, GetParam().szRomDate);
    EXPECT_EQ(found.sProduct, GetParam().szProduct);
    EXPECT_EQ(found.types, (std::vector<int>{0, 1, 127}));
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitSmbios, ::testing::ValuesIn(SMBIOS_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// Where each publication leaves the tables: the window holds the one entry point asked
// for, or none when the kernel's two files hold the 64-bit entry point and the table.
TEST(SimInit, SmbiosPublications)
{
    const struct
    {
        const char* szPublication;
        const char* szAnchor; // at 0xF5B10, or null: the window is empty
        bool bSysfs;
    } cases[] = {{"32", "_SM_", false}, {"64", "_SM3_", false}, {"sysfs", nullptr, true}};
    for (const auto& c : cases)
    {
        CSimMachine machine({"--smbios-entry", c.szPublication});
        std::vector<unsigned char> window = ReadPhysmem(machine.Root(), 0xF0000, 0x10000);
        const std::string sWindow(window.begin(), window.end());
        if (c.szAnchor != nullptr)
        {
            EXPECT_EQ(sWindow.find(c.szAnchor), 0x5B10u) << c.szPublication;
        }
        EXPECT_EQ(sWindow.find("_SM_") != std::string::npos, std::string(c.szPublication) == "32")
            << c.szPublication;
        EXPECT_EQ(sWindow.find("_SM3_") != std::string::npos, std::string(c.szPublication) == "64")
            << c.szPublication;

        const std::string sMachine = machine.ReadFile("machine");
        EXPECT_NE(sMachine.find(std::string("\nsmbios_publication=") + c.szPublication + "\n"),
                  std::string::npos)
            << sMachine;
        EXPECT_EQ(sMachine.find("\nsmbios_entry=none\n") != std::string::npos, c.bSysfs)
            << sMachine;

        const std::string sEntry = machine.ReadFile("sys/firmware/dmi/tables/smbios_entry_point");
        const std::string sTable = machine.ReadFile("sys/firmware/dmi/tables/DMI");
        if (!c.bSysfs)
        {
            EXPECT_TRUE(sEntry.empty() && sTable.empty()) << c.szPublication;
            continue;
        }
        // The kernel's files: the entry point as the firmware made it, the table as in memory
        // at the address it gives, both readable by their owner only.
        ASSERT_EQ(sEntry.size(), 24u);
        EXPECT_EQ(sEntry.compare(0, 5, "_SM3_"), 0);
        const unsigned char* pEntry = reinterpret_cast<const unsigned char*>(sEntry.data());
        EXPECT_EQ(ByteSum(pEntry, 24), 0u);
        const size_t nMaxSize = Word(pEntry + 12) | (static_cast<size_t>(Word(pEntry + 14)) << 16);
        const unsigned long long ullAddress =
            Word(pEntry + 16) | (static_cast<unsigned long long>(Word(pEntry + 18)) << 16);
        EXPECT_EQ(Word(pEntry + 20) | Word(pEntry + 22), 0u);
        ASSERT_EQ(sTable.size(), nMaxSize);
        std::vector<unsigned char> inMemory = ReadPhysmem(machine.Root(), ullAddress, nMaxSize);
        EXPECT_EQ(sTable, std::string(inMemory.begin(), inMemory.end()));
        EXPECT_NE(sTable.find("W19 v1.0"), std::string::npos);
        for (const char* szFile : {"smbios_entry_point", "DMI"})
        {
            struct stat st;
            ASSERT_EQ(stat((machine.Root() + "/sys/firmware/dmi/tables/" + szFile).c_str(), &st),
                      0);
            EXPECT_EQ(st.st_mode & 07777, 0400u) << szFile;
        }
    }
}

TEST(SimInit, NoSmbiosLeavesNoAnchor)
{
    CSimMachine machine({"--no-smbios"});
    EXPECT_FALSE(ReadSmbios(machine.Root()).bAnchor);
}

TEST(SimInit, MachineLayout)
{
    CSimMachine machine;
    struct stat st;
    ASSERT_EQ(stat((machine.Root() + "/physmem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0x100000000LL);
    EXPECT_LT(st.st_blocks * 512LL, 16LL << 20) << "physmem is not sparse";
    for (const char* szExecutable : {"sbin/reboot", "lib/modules/Drovik/dvkosfwu_insmod"})
        EXPECT_EQ(access((machine.Root() + "/" + szExecutable).c_str(), X_OK), 0) << szExecutable;
    for (const char* szEmpty : {"journal", "faults"})
    {
        ASSERT_EQ(stat((machine.Root() + "/" + szEmpty).c_str(), &st), 0) << szEmpty;
        EXPECT_EQ(st.st_size, 0) << szEmpty;
    }
    for (const char* szDir : {"var/drovik", "var/log", "etc/dvksetup/trusted.d"})
    {
        ASSERT_EQ(stat((machine.Root() + "/" + szDir).c_str(), &st), 0) << szDir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << szDir;
    }
}

// The machine file tells the simulated flash driver the part's geometry.
TEST(SimInit, MachineFileHoldsTheFlashGeometry)
{
    const struct
    {
        std::vector<std::string> initArgs;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {"flash_base=0xFFF80000", "flash_size=524288", "flash_sector=65536"}},
        {{"--flash-base", "0xFFE00000", "--flash-size", "1M", "--flash-sector", "4K"},
         {"flash_base=0xFFE00000", "flash_size=1048576", "flash_sector=4096"}},
    };
    for (const auto& test : cases)
    {
        CSimMachine machine(test.initArgs);
        const std::string sMachine = machine.ReadFile("machine");
        for (const std::string& sLine : test.lines)
            EXPECT_NE(sMachine.find("\n" + sLine + "\n"), std::string::npos) << sLine << "\n"
                                                                             << sMachine;
    }
}

struct FLASH_CASE
{
    const char* szName;
    unsigned long long ullBase;
    unsigned long long ullSize;
    bool bFromFile;
};

// Test names and failure messages show the case by its name.
void PrintTo(const FLASH_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const FLASH_CASE FLASH_CASES[] = {
    {"DefaultErased", 0xFFF80000ULL, 0x80000, false},
    {"DefaultFromFile", 0xFFF80000ULL, 0x80000, true},
    {"ElsewhereFromFile", 0xFFE00000ULL, 0x100000, true},
    {"SmallErased", 0x80000000ULL, 0x10000, false},
};

class SimInitFlash : public ::testing::TestWithParam<FLASH_CASE>
{
};

TEST_P(SimInitFlash, WindowHoldsItsContents)
{
    const FLASH_CASE& flash = GetParam();
    CSimMachine scratch({"--no-smbios"});
    std::string sImage;
    std::vector<std::string> initArgs;
    if (flash.ullBase != 0xFFF80000ULL || flash.ullSize != 0x80000)
        initArgs = {"--flash-base", std::to_string(flash.ullBase), "--flash-size",
                    std::to_string(flash.ullSize)};
    if (flash.bFromFile)
    {
        for (unsigned long long i = 0; i < flash.ullSize; ++i)
            sImage.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
        scratch.WriteFile("image.bin", sImage);
        initArgs.insert(initArgs.end(), {"--flash", scratch.Root() + "/image.bin"});
    }
    else
    {
        sImage.assign(flash.ullSize, '\xFF');
    }
    CSimMachine machine(initArgs);
    std::vector<unsigned char> window = ReadPhysmem(machine.Root(), flash.ullBase, flash.ullSize);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), sImage.begin(),
                           [](unsigned char a, char b)
                           { return a == static_cast<unsigned char>(b); }));
    EXPECT_EQ(ReadPhysmem(machine.Root(), flash.ullBase - 1, 1)[0], 0);
    if (flash.ullBase + flash.ullSize < 0x100000000ULL)
    {
        EXPECT_EQ(ReadPhysmem(machine.Root(), flash.ullBase + flash.ullSize, 1)[0], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitFlash, ::testing::ValuesIn(FLASH_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

struct INIT_REFUSAL_CASE
{
    const char* szName;
    const char* szTarget; // DIR, relative to a scratch machine
    std::vector<std::string> initArgs;
    int nExitCode;
    const char* szMessage;
};

// Test names and failure messages show the case by its name.
void PrintTo(const INIT_REFUSAL_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const INIT_REFUSAL_CASE INIT_REFUSAL_CASES[] = {
    {"FlashFileWrongSize", "new", {"--flash", "@journal-sized"}, 1, "the flash window is 524288"},
    {"FlashFileMissing", "new", {"--flash", "@absent"}, 1, "No such file"},
    {"FlashSizeZero", "new", {"--flash-size", "0"}, 1, "must not be 0"},
    {"FlashBaseInLowMemory", "new", {"--flash-base", "0x1000"}, 1, "above the first 1 MiB"},
    {"FlashPastFourGiB",
     "new",
     {"--flash-base", "0xFFFF0000", "--flash-size", "128K"},
     1,
     "does not fit"},
    {"FlashSizeNotANumber", "new", {"--flash-size", "lots"}, 2, "not a number"},
    {"FlashSectorNotAPowerOfTwo",
     "new",
     {"--flash-sector", "48K"},
     1,
     "--flash-sector 49152 is not a power of two"},
    {"FlashSectorBelowAPage", "new", {"--flash-sector", "2048"}, 1, "from 4096"},
    {"FlashSectorNotANumber", "new", {"--flash-sector", "big"}, 2, "--flash-sector: not a number"},
    {"UnknownOption", "new", {"--colour"}, 2, "bad option"},
    {"SmbiosEntryUnknown", "new", {"--smbios-entry", "efi"}, 2, "32, 64 or sysfs, not 'efi'"},
    {"SmbiosEntryWithoutSmbios",
     "new",
     {"--no-smbios", "--smbios-entry", "64"},
     2,
     "--smbios-entry describes tables that --no-smbios leaves out"},
    {"TwoDirs", "new", {"other"}, 2, "only one DIR"},
    {"NonEmptyOtherDir", "var", {}, 1, "not empty and is not a simulated server"},
    {"DirIsAFile", "journal", {}, 1, "not a directory"},
    {"ParentMissing", "absent/new", {}, 1, "cannot create"},
    {"RecordTextTooLong",
     "new",
     {"--cfg-filespec", std::string(40, 'x')},
     1,
     "at most 31 characters"},
    {"RecordNeedsWholeSectors",
     "new",
     {"--config", "--flash-size", "100000"},
     1,
     "not a multiple of 65536"},
    {"RecordBadSkipEntry", "new", {"--cfg-skip", "1,x"}, 1, "'x' is not a sector number"},
    // Sector numbers as dvkcfg --skip reads them: no size suffix.
    {"RecordSkipEntryWithSuffix", "new", {"--cfg-skip", "1K"}, 1, "'1K' is not a sector number"},
    {"RecordSectorsNotDividingTheFlash",
     "new",
     {"--cfg-sector-length", "48K"},
     1,
     "is not a multiple of 49152"},
    {"RecordSectorLengthZero",
     "new",
     {"--cfg-sector-length", "0"},
     1,
     "--cfg-sector-length must be"},
    {"RecordSectorLengthNotANumber",
     "new",
     {"--cfg-sector-length", "half"},
     1,
     "--cfg-sector-length: not a number"},
    {"ProductTooLongForRecord",
     "new",
     {"--config", "--product", std::string(300, 'p')},
     1,
     "give --cfg-product"},
    {"FamilyCannotNameAFile",
     "new",
     {"--config", "--rom-name", "a/b"},
     1,
     "cannot name a record file"},
    {"ImageWithoutDate", "new", {"--image", "@journal-sized"}, 2, "needs --image-date"},
    {"ImageOptionWithoutImage", "new", {"--image-name", "x.rom"}, 2, "describe an --image"},
    {"ImageMissing",
     "new",
     {"--image", "@absent", "--image-date", "05/15/2000"},
     1,
     "No such file"},
    {"ImageNotWholeChunks",
     "new",
     {"--image", "@journal-sized", "--image-date", "05/15/2000"},
     1,
     "not a whole number of 65536-byte chunks"},
    {"ImageChunkTooLarge",
     "new",
     {"--image", "@journal-sized", "--image-date", "05/15/2000", "--image-chunk", "200000"},
     1,
     "1 to 102400 bytes"},
    {"ImageFamilyTooLong",
     "new",
     {"--image", "@journal-sized", "--image-date", "05/15/2000", "--image-family", "ABCDE"},
     1,
     "at most 4 printable characters"},
    {"ImageDateTooLong",
     "new",
     {"--image", "@journal-sized", "--image-date", std::string(40, '1')},
     1,
     "1 to 39 printable characters"},
    {"ImageNameWithSlash",
     "new",
     {"--image", "@journal-sized", "--image-date", "05/15/2000", "--image-name", "a/b"},
     1,
     "not a file name"},
    {"ImageNameIsTheRecord",
     "new",
     {"--config", "--image", "@journal-sized", "--image-date", "05/15/2000", "--image-chunk",
      "1000", "--image-name", "DVKSFW19.CFG"},
     1,
     "taken by the data directory's configuration record"},
    {"FaultWithoutValue", "new", {"--fault", "rom.lock_fail"}, 1, "a KEY=VALUE line is needed"},
    {"ImageSignatureWithoutImage",
     "new",
     {"--image-signature", "@journal-sized"},
     2,
     "the --image- options describe an --image RAW"},
    {"ImageSignatureMissing",
     "new",
     {"--image", "@journal-sized", "--image-date", "05/15/2000", "--image-chunk", "1000",
      "--image-signature", "@absent"},
     1,
     "--image-signature "},
    {"TrustedKeyMissing", "new", {"--trusted-key", "@absent"}, 1, "--trusted-key "},
    {"TrustedKeyTooLong", "new", {"--trusted-key", "@long"}, 1, "larger than 4096 bytes"},
    {"KnownImageNotAnImage",
     "new",
     {"--known-image", "@journal-sized"},
     1,
     "not an image file with a date"},
    {"KnownImageMissing", "new", {"--known-image", "@absent"}, 1, "not an image file with a date"},
    {"KnownImageOfAnotherSize",
     "new",
     {"--known-image", "@small.rom"},
     1,
     "does not decompress to the 524288 bytes of the flash window"},
};

class SimInitRefusal : public ::testing::TestWithParam<INIT_REFUSAL_CASE>
{
};

TEST_P(SimInitRefusal, SaysWhyAndMakesNothing)
{
    const INIT_REFUSAL_CASE& refusal = GetParam();
    CSimMachine scratch;
    scratch.WriteFile("journal-sized", std::string(1000, 'x'));
    scratch.WriteFile("long", std::string(5000, 'x'));
    scratch.WriteFile("small.raw", std::string(65536, 'y'));
    ASSERT_EQ(
        0, DvkRunProgram({DvkBinDir() + "/dvkimage", "pack", scratch.Root() + "/small.raw",
                          scratch.Root() + "/small.rom", "--family", "W19", "--date", "06/01/2001"})
               .nExitCode);
    std::vector<std::string> argv = {DvkBinDir() + "/dvksim", "init",
                                     scratch.Root() + "/" + refusal.szTarget};
    for (const std::string& sArg : refusal.initArgs)
        argv.push_back(sArg[0] == '@' ? scratch.Root() + "/" + sArg.substr(1) : sArg);
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(result.nExitCode, refusal.nExitCode);
    EXPECT_NE(result.sErr.find(refusal.szMessage), std::string::npos) << result.sErr;
    struct stat st;
    EXPECT_NE(stat((scratch.Root() + "/new").c_str(), &st), 0);
    EXPECT_NE(stat((scratch.Root() + "/var/machine").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitRefusal, ::testing::ValuesIn(INIT_REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The signing files land where dvksetup looks for them, copied byte for byte; a text that
// is not a key or a signature is still copied, with a warning.
TEST(SimInit, SigningFilesPlaced)
{
    CSimMachine scratch;
    scratch.WriteFile("raw", std::string(65536, 'x'));
    scratch.WriteFile("key", "not a key\n");
    scratch.WriteFile("b.pub", "untrusted comment: b\nRWQ=\n");
    scratch.WriteFile("sig", "not a signature\n");
    const std::string sDir = scratch.Root() + "/new";
    DVK_RUN_RESULT init = DvkRunProgram(
        {DvkBinDir() + "/dvksim", "init", sDir, "--image", scratch.Root() + "/raw", "--image-date",
         "05/15/2000", "--image-name", "fw.rom", "--image-signature", scratch.Root() + "/sig",
         "--trusted-key", scratch.Root() + "/key", "--trusted-key", scratch.Root() + "/b.pub"});
    ASSERT_EQ(0, init.nExitCode) << init.sErr;
    EXPECT_NE(std::string::npos, init.sErr.find("warning: --trusted-key " + scratch.Root() +
                                                "/key is not a public key: line 1"))
        << init.sErr;
    EXPECT_NE(std::string::npos, init.sErr.find("warning: --image-signature")) << init.sErr;
    EXPECT_EQ("not a signature\n", scratch.ReadFile("new/var/drovik/fw.rom.minisig"));
    EXPECT_EQ("not a key\n", scratch.ReadFile("new/etc/dvksetup/trusted.d/key.pub"));
    EXPECT_EQ("untrusted comment: b\nRWQ=\n", scratch.ReadFile("new/etc/dvksetup/trusted.d/b.pub"));
    struct stat st;
    ASSERT_EQ(0, stat((sDir + "/etc/dvksetup/trusted.d/b.pub").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST(SimInit, AgainOnAMachineRewritesTablesAndKeepsFiles)
{
    CSimMachine machine({"--rom-name", "W19 v1.0"});
    machine.WriteFile("var/drovik/DVKSFW19.CFG", "record");
    machine.WriteFile("journal", "reboot\n");
    machine.WriteFile("sbin/reboot", "changed");
    DVK_RUN_RESULT again =
        DvkRunProgram({DvkBinDir() + "/dvksim", "init", machine.Root(), "--rom-name", "W20 v2.0"});
    ASSERT_EQ(again.nExitCode, 0) << again.sErr;
    EXPECT_EQ(ReadSmbios(machine.Root()).sRomName, "W20 v2.0");
    EXPECT_EQ(machine.ReadFile("var/drovik/DVKSFW19.CFG"), "record");
    EXPECT_EQ(machine.Journal(), "reboot\n");
    EXPECT_NE(machine.ReadFile("sbin/reboot"), "changed");
    EXPECT_EQ(machine.Run({"/sbin/reboot"}).nExitCode, 0);
    EXPECT_EQ(machine.Journal(), "reboot\nreboot\n");
}

} // namespace
