/* The directory that is one simulated server, and the places inside it. */
#ifndef DVK_SIMMACHINELAYOUT_H
#define DVK_SIMMACHINELAYOUT_H

#include <string>
#include <vector>

class CSimMachineLayout
{
public:
    // Physical memory is a sparse 4 GiB file.
    static constexpr unsigned long long PHYSMEM_SIZE = 0x100000000ULL;
    // Default flash window: eight 64 KiB sectors ending at the 4 GiB boundary.
    static constexpr unsigned long long DEFAULT_FLASH_BASE = 0xFFF80000ULL;
    static constexpr unsigned long long DEFAULT_FLASH_SIZE = 0x80000ULL;
    // The flash part's physical sectors, counted from the window's base: an erase clears
    // the whole sector that holds its address.
    static constexpr unsigned long long DEFAULT_FLASH_SECTOR = 0x10000ULL;
    // The area below 1 MiB that holds the firmware tables; the flash window lies above it.
    static constexpr unsigned long long LOW_TABLES_START = 0xE0000ULL;
    static constexpr unsigned long long LOW_MEMORY_END = 0x100000ULL;

    explicit CSimMachineLayout(const std::string& sRoot);

    const std::string& Root() const { return m_sRoot; }
    std::string Path(const std::string& sRelPath) const { return m_sRoot + "/" + sRelPath; }
    std::string PhysmemPath() const { return Path("physmem"); }
    std::string VarDrovikPath() const { return Path("var/drovik"); }
    std::string VarLogPath() const { return Path("var/log"); }
    std::string RebootPath() const { return Path("sbin/reboot"); }
    std::string ModulesPath() const { return Path("lib/modules/Drovik"); }
    std::string InsmodPath() const { return Path("lib/modules/Drovik/dvkosfwu_insmod"); }
    std::string JournalPath() const { return Path("journal"); }
    std::string FaultsPath() const { return Path("faults"); }
    std::string MachineInfoPath() const { return Path("machine"); }
    std::string BackupPath() const { return Path("var/drovik/backup"); }
    // The machine's /run/lock: shared by every run of this machine, by no other machine.
    std::string RunLockPath() const { return Path("run/lock"); }
    // The machine's /var/lib, where the update history lies: kept between runs.
    std::string VarLibPath() const { return Path("var/lib"); }
    // The machine's /etc/dvksetup, with the trusted signing keys in trusted.d.
    std::string EtcDvksetupPath() const { return Path("etc/dvksetup"); }
    std::string TrustedKeysPath() const { return Path("etc/dvksetup/trusted.d"); }
    // The kernel's copy of the SMBIOS entry point and table, for a machine whose firmware
    // publishes them that way; bound at /sys/firmware/dmi/tables in the sandbox.
    std::string SysfsTablesPath() const { return Path(SYSFS_TABLES_RELPATH); }
    std::string SysfsEntryPointPath() const { return SysfsTablesPath() + "/smbios_entry_point"; }
    std::string SysfsTablePath() const { return SysfsTablesPath() + "/DMI"; }
    // The firmware the machine knows, the reboot stub's request for the next boot, and
    // the mark of a machine whose last boot found no known firmware.
    std::string FirmwarePath() const { return Path("firmware"); }
    std::string RebootRequestPath() const { return Path("reboot-requested"); }
    std::string BrickedPath() const { return Path("bricked"); }
    // The simulated ROM driver's lock state and call counters.
    std::string RomLockPath() const;
    std::string RomCallsPath() const;
    // The simulated flash part's state between driver calls.
    std::string FlashStatePath() const { return Path("flash-state"); }

    // The machine file's first line says the directory was made by dvksim init.
    int IsMachine() const;
    // Every piece a sandbox run needs is there and of the right kind (no symlinks, which
    // could lead a bind out of the machine). 0 with sWhy otherwise.
    int Check(std::string& sWhy) const;
    // Makes the folders, the recording stubs, journal and faults (kept when present), a
    // fresh all-zero physmem and a fresh ROM state: locked, no driver calls counted; no
    // reboot requested, not bricked.
    int CreateSkeleton(std::string& sWhy) const;
    // Writes the machine file: the marker line and the layout facts as key=value lines.
    int WriteMachineInfo(unsigned long long ullFlashBase, unsigned long long ullFlashSize,
                         unsigned long long ullFlashSector, unsigned long ulSmbiosEntry,
                         int bHasSmbios, std::string& sWhy) const;
    // Reads the flash window back from the machine file; 0 with sWhy.
    int ReadFlashWindow(unsigned long long& ullFlashBase, unsigned long long& ullFlashSize,
                        std::string& sWhy) const;
    // 1 when the machine has the kernel's SMBIOS files (each level a real directory).
    int HasSysfsTables() const;
    // Writes the kernel's two SMBIOS files afresh, read-only for their owner as the
    // kernel has them; RemoveSysfsTables takes them and their folders away.
    int WriteSysfsTables(const std::vector<unsigned char>& entryPoint,
                         const std::vector<unsigned char>& table, std::string& sWhy) const;
    int RemoveSysfsTables(std::string& sWhy) const;
    // Appends one key=value line to the machine file.
    int AppendMachineFact(const std::string& sLine, std::string& sWhy) const;
    // Appends each line (a newline added) to the faults file.
    int AppendFaults(const std::vector<std::string>& lines, std::string& sWhy) const;
    // Writes a file of the machine whole, replacing it, never through a symlink.
    int WriteTextFile(const std::string& sPath, const std::string& sText, unsigned int nMode,
                      std::string& sWhy) const;

private:
    static constexpr const char* SYSFS_TABLES_RELPATH = "sys/firmware/dmi/tables";

    int MakeDirectory(const std::string& sRelPath, std::string& sWhy) const;
    int TouchFile(const std::string& sPath, std::string& sWhy) const;

    std::string m_sRoot;
};

#endif
