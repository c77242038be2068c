// A whole silent update on a simulated server of each SMBIOS publication: dvksetup reads
// the ROM name and date wherever the firmware left them, finds the family's record, writes
// the image, names the backup after the date it read (each machine has another one) and
// runs the family's post-update step. Before it, a host installer (dvkhost through
// libdvkcomp.so) reads the component's name and versions on the same machine.
#include "DvkSandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const size_t ROM_SIZE = 0x80000;

struct UPDATE_CASE
{
    const char* szPublication;
    const char* szRomName;
    const char* szRomDate;
    const char* szBackupName; // DVK<family>0 and the date's ROM index, a dot after its first digit
};

void PrintTo(const UPDATE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szPublication;
}

// ROM index: day | month << 5 | (year - 1992) << 9.
const UPDATE_CASE UPDATE_CASES[] = {
    {"32", "W19 v1.0", "05/15/2000", "DVKW1901.0AF"},  // 15 | 5 << 5 | 8 << 9 = 0x10AF
    {"64", "X42 v2.1", "02/29/2012", "DVKX4202.85D"},  // 29 | 2 << 5 | 20 << 9 = 0x285D
    {"sysfs", "U77 v9", "11/30/2023", "DVKU7703.F7E"}, // 30 | 11 << 5 | 31 << 9 = 0x3F7E
};

class CHostFile // a file on the host for dvksim init to read, removed afterwards
{
public:
    explicit CHostFile(const std::vector<unsigned char>& bytes)
    {
        const char* szTmp = getenv("TMPDIR");
        std::string sTemplate =
            std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") + "/dvksmbios-XXXXXX";
        std::vector<char> name(sTemplate.begin(), sTemplate.end());
        name.push_back('\0');
        int nFd = mkstemp(name.data());
        EXPECT_GE(nFd, 0);
        m_sPath = name.data();
        EXPECT_EQ(write(nFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(nFd);
    }
    ~CHostFile() { unlink(m_sPath.c_str()); }
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

class SmbiosUpdate : public ::testing::TestWithParam<UPDATE_CASE>
{
};

TEST_P(SmbiosUpdate, SilentUpdateWritesTheImageAndNamesTheBackupFromTheDate)
{
    const UPDATE_CASE& c = GetParam();
    std::vector<unsigned char> oldFlash(ROM_SIZE), newImage(ROM_SIZE);
    for (size_t i = 0; i < ROM_SIZE; i++)
    {
        oldFlash[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
        newImage[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
    }
    CHostFile oldFile(oldFlash), newFile(newImage);
    // The product text goes into the SMBIOS and the record; the component names itself
    // after the record's only once it found the record of the family in the ROM name.
    const std::string sProduct = std::string(c.szRomName) + " server";
    CSimMachine machine({"--smbios-entry", c.szPublication, "--rom-name", c.szRomName, "--rom-date",
                         c.szRomDate, "--product", sProduct, "--flash", oldFile.Path(), "--config",
                         "--image", newFile.Path(), "--image-date", "01/01/2030"});

    DVK_RUN_RESULT host =
        machine.Run({DvkBinDir() + "/dvkhost", "--query", "libdvkcomp.so"}); // the loader's path
    EXPECT_EQ(host.nExitCode, 0) << host.sOut << host.sErr;
    for (const std::string& sLine :
         {"name [1]: Drovik " + sProduct + " System Firmware Update",
          std::string("current version [1]: ") + c.szRomDate,
          std::string("new version [1]: 01/01/2030"), std::string("install state [1]: 2")})
        EXPECT_NE(("\n" + host.sOut).find("\n" + sLine + "\n"), std::string::npos) << sLine << "\n"
                                                                                   << host.sOut;

    DVK_RUN_RESULT run = machine.Run({DvkBinDir() + "/dvksetup", "--silent"});
    EXPECT_EQ(run.nExitCode, 2) << run.sOut << run.sErr;
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    EXPECT_NE(sLog.find(std::string("Current Version: ") + c.szRomDate), std::string::npos) << sLog;
    EXPECT_NE(sLog.find("Installation was completed successfully."), std::string::npos) << sLog;
    // The post-update step follows the family: every one but W19 loads the power-cycle module.
    const bool bPowerCycle = std::string(c.szRomName).substr(0, 3) != "W19";
    EXPECT_EQ(machine.Journal().find("insmod dvkpwrcycle.o") != std::string::npos, bPowerCycle)
        << machine.Journal();

    DVK_RUN_RESULT show =
        DvkRunProgram({DvkBinDir() + "/dvksim", "show", machine.Root(), "--image", newFile.Path()});
    EXPECT_EQ(show.nExitCode, 0) << show.sOut << show.sErr;
    EXPECT_NE(show.sOut.find("flash verified"), std::string::npos) << show.sOut;

    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(machine.Root()) / "var/drovik/backup"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{c.szBackupName});
    // The backup's header holds the date as its revision text.
    EXPECT_NE(show.sOut.find(std::string(c.szBackupName) + ": product id \"DVK" +
                             std::string(c.szRomName).substr(0, 3) + "0\""),
              std::string::npos)
        << show.sOut;
    EXPECT_NE(show.sOut.find(std::string("revision \"") + c.szRomDate + "\""), std::string::npos)
        << show.sOut;
}

INSTANTIATE_TEST_SUITE_P(Publication, SmbiosUpdate, ::testing::ValuesIn(UPDATE_CASES),
                         [](const auto& info)
                         {
                             std::string sName = info.param.szPublication;
                             return sName == "sysfs" ? std::string("Sysfs") : "Entry" + sName;
                         });

} // namespace
