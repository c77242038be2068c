/*
 * Creates, checks and edits the directory tree that stands for one simulated server.
 * CreateSkeleton lays out folders, stubs and fresh hardware state, and WriteMachineInfo then adds
 * the machine file that makes IsMachine and Check accept the directory. ReadFlashWindow takes the
 * flash window back from that file, and further facts can be appended to it. Paths inside the
 * machine are tested with lstat or opened with O_NOFOLLOW, so that a symlink is refused as the
 * final component. Functions that take sWhy return 0 and put the reason there on failure.
 */
#include "SimMachineLayout.h"

#include "SimParse.h"
#include "SimRomFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char MACHINE_MARKER[] = "dvksim=1";

// A stub that appends its name and arguments as one line to the journal. The journal
// path is the one inside the sandbox, where the machine root is /dvksim.
std::string RecordingStub(const char* szComment, const char* szWord, const char* szMore = "")
{
    // A call such as "reboot -f now" is recorded as the line "reboot -f now"; arguments are joined
    // by single spaces, so their boundaries are not kept. A comment of several lines must bring
    // its own "#" after each line break. szMore runs after the journal line is written.
    return std::string("#!/bin/sh\n# ") + szComment + "\nline=" + szWord +
           "\nfor arg in \"$@\"; do line=\"$line $arg\"; done\n"
           "printf '%s\\n' \"$line\" >>/dvksim/journal\n" +
           szMore;
}

// A symlink has a kind of its own under lstat, so it matches neither a file nor a directory,
// whatever it points to. A missing path gives 0 too.
int IsKind(const std::string& sPath, mode_t nKind)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == nKind;
}

} // namespace

CSimMachineLayout::CSimMachineLayout(const std::string& sRoot) : m_sRoot(sRoot)
{
    // Path adds its own slash, so "/tmp/m1//" becomes "/tmp/m1". A root of "/" alone is kept.
    while (m_sRoot.size() > 1 && m_sRoot.back() == '/')
        m_sRoot.pop_back();
}

std::string CSimMachineLayout::RomLockPath() const
{
    return Path(SIM_ROM_LOCK_FILE);
}

std::string CSimMachineLayout::RomCallsPath() const
{
    return Path(SIM_ROM_CALLS_FILE);
}

int CSimMachineLayout::IsMachine() const
{
    // The kind is tested before opening, so a symlink to another machine's file does not count.
    if (!IsKind(MachineInfoPath(), S_IFREG))
        return 0;
    std::ifstream in(MachineInfoPath());
    std::string sLine;
    return std::getline(in, sLine) && sLine == MACHINE_MARKER;
}

int CSimMachineLayout::Check(std::string& sWhy) const
{
    struct stat stRoot;
    // Unlike the pieces inside it, the root itself may be a symlink to a directory, as stat
    // follows it.
    if (stat(m_sRoot.c_str(), &stRoot) != 0)
    {
        sWhy = m_sRoot + " does not exist";
        return 0;
    }
    if (!S_ISDIR(stRoot.st_mode))
    {
        sWhy = m_sRoot + " is not a directory";
        return 0;
    }
    if (!IsMachine())
    {
        sWhy = m_sRoot + " is not a simulated machine (no machine file; make one with dvksim init)";
        return 0;
    }
    struct stat st;
    if (lstat(PhysmemPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        sWhy = PhysmemPath() + " is missing or not a regular file";
        return 0;
    }
    // Flash windows are checked against PHYSMEM_SIZE and not against the file, so the file must
    // have exactly that length.
    if (static_cast<unsigned long long>(st.st_size) != PHYSMEM_SIZE)
    {
        sWhy = PhysmemPath() + " is " + std::to_string(st.st_size) + " bytes, not " +
               std::to_string(PHYSMEM_SIZE);
        return 0;
    }
    const struct
    {
        std::string sPath;
        mode_t nKind;
    } pieces[] = {
        {VarDrovikPath(), S_IFDIR},   {VarLogPath(), S_IFDIR},  {RebootPath(), S_IFREG},
        {ModulesPath(), S_IFDIR},     {JournalPath(), S_IFREG}, {RunLockPath(), S_IFDIR},
        {EtcDvksetupPath(), S_IFDIR}, {VarLibPath(), S_IFDIR},
    };
    for (const auto& piece : pieces)
    {
        if (!IsKind(piece.sPath, piece.nKind))
        {
            sWhy = piece.sPath + " is missing or not a " +
                   (piece.nKind == S_IFDIR ? "directory" : "regular file");
            return 0;
        }
    }
    // The kernel's SMBIOS files, when the machine has them, are files of the machine.
    if (HasSysfsTables())
    {
        // A missing file passes here; only one of the wrong kind is refused.
        for (const std::string& sPath : {SysfsEntryPointPath(), SysfsTablePath()})
        {
            struct stat stFile;
            if (lstat(sPath.c_str(), &stFile) == 0 && !S_ISREG(stFile.st_mode))
            {
                sWhy = sPath + " is not a regular file";
                return 0;
            }
        }
    }
    return 1;
}

int CSimMachineLayout::MakeDirectory(const std::string& sRelPath, std::string& sWhy) const
{
    // Each level in turn, so that no level may be a symlink leading out of the machine.
    std::string sPath = m_sRoot;
    size_t nStart = 0;
    // For "var/log" this makes and checks var under the root, then var/log. The root itself must
    // already exist.
    while (nStart < sRelPath.size())
    {
        size_t nSlash = sRelPath.find('/', nStart);
        if (nSlash == std::string::npos)
            nSlash = sRelPath.size();
        sPath += "/" + sRelPath.substr(nStart, nSlash - nStart);
        nStart = nSlash + 1;
        // An existing entry is no error yet, which lets init run again on the same directory; the
        // kind test below decides whether it may be used.
        if (mkdir(sPath.c_str(), 0755) != 0 && errno != EEXIST)
        {
            sWhy = "cannot create " + sPath + ": " + strerror(errno);
            return 0;
        }
        if (!IsKind(sPath, S_IFDIR))
        {
            sWhy = sPath + " exists and is not a directory";
            return 0;
        }
    }
    return 1;
}

int CSimMachineLayout::WriteTextFile(const std::string& sPath, const std::string& sText,
                                     unsigned int nMode, std::string& sWhy) const
{
    // O_NOFOLLOW makes the open fail when the last component is a symlink, so nothing outside gets
    // truncated.
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, nMode);
    if (nFd < 0)
    {
        sWhy = "cannot write " + sPath + ": " + strerror(errno);
        return 0;
    }
    // A short write counts as failure.
    int bOk = write(nFd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    // The mode given to open is reduced by the umask and ignored for an existing file, so it is
    // set again here.
    bOk = (fchmod(nFd, nMode) == 0) && bOk;
    // The descriptor is closed even after a failed step, because the call stands before "&& bOk".
    // The same order is used for fchmod above.
    bOk = (close(nFd) == 0) && bOk;
    if (!bOk)
        sWhy = "cannot write " + sPath + ": " + strerror(errno);
    return bOk;
}

int CSimMachineLayout::TouchFile(const std::string& sPath, std::string& sWhy) const
{
    // There is no O_TRUNC, so what an existing file holds is kept.
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0)
    {
        sWhy = "cannot create " + sPath + ": " + strerror(errno);
        return 0;
    }
    close(nFd);
    // The open can also succeed on something like a device, hence the test afterwards.
    if (!IsKind(sPath, S_IFREG))
    {
        sWhy = sPath + " is not a regular file";
        return 0;
    }
    return 1;
}

int CSimMachineLayout::CreateSkeleton(std::string& sWhy) const
{
    // Folders come first, as the files below are created inside them. The machine file is not
    // written here: a new directory is no machine to IsMachine until WriteMachineInfo has run.
    if (!MakeDirectory("var/drovik", sWhy) || !MakeDirectory("var/log", sWhy) ||
        !MakeDirectory("sbin", sWhy) || !MakeDirectory("lib/modules/Drovik", sWhy) ||
        !MakeDirectory("run/lock", sWhy) || !MakeDirectory("etc/dvksetup/trusted.d", sWhy) ||
        !MakeDirectory("var/lib", sWhy))
        return 0;
    // The reboot stub journals its call first and then creates the empty file that
    // RebootRequestPath names; the file's presence is the request. Mode 0755 makes both stubs
    // executable.
    if (!WriteTextFile(
            RebootPath(),
            RecordingStub("Simulated reboot: the machine records the request; when the run ends\n"
                          "# it boots from what the flash holds then.",
                          "reboot", ": >/dvksim/reboot-requested\n"),
            0755, sWhy) ||
        !WriteTextFile(
            InsmodPath(),
            RecordingStub("Simulated module loader: records the module it was given.", "insmod"),
            0755, sWhy))
        return 0;
    if (!TouchFile(JournalPath(), sWhy) || !TouchFile(FaultsPath(), sWhy))
        return 0;
    // The flash's write protection is hardware state: a fresh machine starts locked.
    if (!WriteTextFile(RomLockPath(), SIM_ROM_LOCKED_TEXT "\n", 0644, sWhy))
        return 0;
    // A fresh flash part, too: reading array data, no stuck bit counted; no reboot asked
    // for, not bricked.
    for (const std::string& sPath :
         {RomCallsPath(), FlashStatePath(), RebootRequestPath(), BrickedPath()})
    {
        // For these files absence is the fresh state, so one that is already missing is fine.
        if (unlink(sPath.c_str()) != 0 && errno != ENOENT)
        {
            sWhy = "cannot remove " + sPath + ": " + strerror(errno);
            return 0;
        }
    }

    // A fresh memory image every time: truncating to 0 first drops whatever was there.
    int nFd = open(PhysmemPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0)
    {
        sWhy = "cannot create " + PhysmemPath() + ": " + strerror(errno);
        return 0;
    }
    struct stat st;
    // The order matters: the kind is confirmed before anything is truncated. Growing the file from
    // 0 gives 4 GiB that read as zeros, without storing them where the file system supports sparse
    // files.
    int bOk = fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(nFd, 0) == 0 &&
              ftruncate(nFd, static_cast<off_t>(PHYSMEM_SIZE)) == 0;
    if (!bOk)
        sWhy = "cannot make " + PhysmemPath() + " a 4 GiB file: " + strerror(errno);
    close(nFd);
    return bOk;
}

int CSimMachineLayout::WriteMachineInfo(unsigned long long ullFlashBase,
                                        unsigned long long ullFlashSize,
                                        unsigned long long ullFlashSector,
                                        unsigned long ulSmbiosEntry, int bHasSmbios,
                                        std::string& sWhy) const
{
    char szFacts[256];
    // The marker must stay on the first line, the only one IsMachine reads. The default window
    // gives flash_base=0xFFF80000, flash_size=524288 and flash_sector=65536.
    snprintf(szFacts, sizeof(szFacts),
             "%s\nphysmem_size=%llu\nflash_base=0x%llX\nflash_size=%llu\nflash_sector=%llu\n",
             MACHINE_MARKER, PHYSMEM_SIZE, ullFlashBase, ullFlashSize, ullFlashSector);
    std::string sText = szFacts;
    if (bHasSmbios)
    {
        snprintf(szFacts, sizeof(szFacts), "smbios_entry=0x%lX\n", ulSmbiosEntry);
        sText += szFacts;
    }
    else
    {
        sText += "smbios_entry=none\n";
    }
    // This replaces the whole file, so facts added with AppendMachineFact are lost unless they are
    // appended afterwards.
    return WriteTextFile(MachineInfoPath(), sText, 0644, sWhy);
}

int CSimMachineLayout::ReadFlashWindow(unsigned long long& ullFlashBase,
                                       unsigned long long& ullFlashSize, std::string& sWhy) const
{
    std::ifstream in(MachineInfoPath());
    std::string sLine;
    int bBase = 0, bSize = 0;
    // Lines without "=" and unknown keys, the marker among them, are skipped, so appended facts do
    // not disturb the reading. When a key is repeated, its last line decides. A file that cannot
    // be opened yields no lines and fails the test below.
    while (std::getline(in, sLine))
    {
        size_t nEquals = sLine.find('=');
        if (nEquals == std::string::npos)
            continue;
        std::string sKey = sLine.substr(0, nEquals);
        std::string sValue = sLine.substr(nEquals + 1);
        if (sKey == "flash_base")
            bBase = DvkSimParseNumber(sValue.c_str(), ullFlashBase);
        else if (sKey == "flash_size")
            bSize = DvkSimParseNumber(sValue.c_str(), ullFlashSize);
    }
    // Testing the base first keeps the subtraction from wrapping, and subtracting avoids an
    // overflow in base plus size. With base 0xFFF80000, 0x80000 bytes remain: a size of 0x80000
    // passes, ending exactly at 4 GiB, and 0x80001 is refused.
    if (!bBase || !bSize || ullFlashBase > PHYSMEM_SIZE ||
        ullFlashSize > PHYSMEM_SIZE - ullFlashBase)
    {
        sWhy = MachineInfoPath() + " holds no sound flash_base and flash_size";
        return 0;
    }
    return 1;
}

int CSimMachineLayout::HasSysfsTables() const
{
    // Every level of sys/firmware/dmi/tables, so that no symlink leads the bind elsewhere.
    std::string sPath = m_sRoot;
    const std::string sRelPath = SYSFS_TABLES_RELPATH;
    size_t nStart = 0;
    // Only the folders are examined; whether the two files in them are regular is left to Check.
    while (nStart < sRelPath.size())
    {
        size_t nSlash = sRelPath.find('/', nStart);
        if (nSlash == std::string::npos)
            nSlash = sRelPath.size();
        sPath += "/" + sRelPath.substr(nStart, nSlash - nStart);
        nStart = nSlash + 1;
        if (!IsKind(sPath, S_IFDIR))
            return 0;
    }
    return 1;
}

int CSimMachineLayout::WriteSysfsTables(const std::vector<unsigned char>& entryPoint,
                                        const std::vector<unsigned char>& table,
                                        std::string& sWhy) const
{
    // Making the folders is also what turns HasSysfsTables to 1 for this machine.
    if (!MakeDirectory(SYSFS_TABLES_RELPATH, sWhy))
        return 0;
    const struct
    {
        std::string sPath;
        const std::vector<unsigned char>& bytes;
    } files[] = {{SysfsEntryPointPath(), entryPoint}, {SysfsTablePath(), table}};
    // The files are written one after the other, so a failure on the second leaves the new entry
    // point without its table.
    for (const auto& file : files)
    {
        // A read-only file of an earlier run cannot be opened for writing: replaced whole.
        if (unlink(file.sPath.c_str()) != 0 && errno != ENOENT)
        {
            sWhy = "cannot remove " + file.sPath + ": " + strerror(errno);
            return 0;
        }
        // The string is built from the byte range, so NUL bytes in the tables are kept. Mode 0400
        // does not hinder this write, as the descriptor is opened while the file is being created.
        if (!WriteTextFile(file.sPath, std::string(file.bytes.begin(), file.bytes.end()), 0400,
                           sWhy))
            return 0;
    }
    return 1;
}

int CSimMachineLayout::RemoveSysfsTables(std::string& sWhy) const
{
    // Files that are already gone count as removed, so this also succeeds on a machine that never
    // had them.
    for (const std::string& sPath : {SysfsEntryPointPath(), SysfsTablePath()})
    {
        if (unlink(sPath.c_str()) != 0 && errno != ENOENT)
        {
            sWhy = "cannot remove " + sPath + ": " + strerror(errno);
            return 0;
        }
    }
    // The folders up to sys, as far as they are empty.
    for (const char* szDir : {"sys/firmware/dmi/tables", "sys/firmware/dmi", "sys/firmware", "sys"})
    {
        // Deepest first, since rmdir takes only empty folders. A folder holding something else
        // stays, and its parents then stay as well, without an error; ENOTEMPTY and EEXIST are the
        // two codes a system may give for that.
        if (rmdir(Path(szDir).c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
            errno != EEXIST)
        {
            sWhy = "cannot remove " + Path(szDir) + ": " + strerror(errno);
            return 0;
        }
    }
    return 1;
}

int CSimMachineLayout::AppendMachineFact(const std::string& sLine, std::string& sWhy) const
{
    // Without O_CREAT this needs the file WriteMachineInfo made, so a fact can never become the
    // first line in place of the marker.
    int nFd = open(MachineInfoPath().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0)
    {
        sWhy = "cannot append to " + MachineInfoPath() + ": " + strerror(errno);
        return 0;
    }
    const std::string sText = sLine + "\n";
    int bOk = write(nFd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    bOk = (close(nFd) == 0) && bOk;
    if (!bOk)
        sWhy = "cannot append to " + MachineInfoPath() + ": " + strerror(errno);
    return bOk;
}

int CSimMachineLayout::AppendFaults(const std::vector<std::string>& lines, std::string& sWhy) const
{
    // With nothing to add, the faults file is neither created nor opened.
    if (lines.empty())
        return 1;
    // The lines are joined so that they go out in a single appending write.
    std::string sText;
    for (const std::string& sLine : lines)
        sText += sLine + "\n";
    int nFd =
        open(FaultsPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0)
    {
        sWhy = "cannot append to " + FaultsPath() + ": " + strerror(errno);
        return 0;
    }
    int bOk = write(nFd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    bOk = (close(nFd) == 0) && bOk;
    if (!bOk)
        sWhy = "cannot append to " + FaultsPath() + ": " + strerror(errno);
    return bOk;
}
