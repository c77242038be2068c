/* The firmware a simulated server knows, and its boot. dvksim init records, for the
 * firmware it installs and for each image it puts into the machine (or is told the
 * machine will get), the ROM name and date the firmware reports, keyed by the size and
 * a hash of each 4 KiB block of its raw contents. A reboot requested inside the machine
 * (the reboot stub) takes effect when the run ends: the machine boots from what its
 * flash holds then. A flash that equals known firmware, but for the sectors that the
 * configuration record of the firmware's family skips (an update leaves them as they
 * were), makes the SMBIOS tables report that firmware; any other flash leaves the
 * machine bricked, and later runs are refused unless they are rescue runs, as on a
 * real server whose flash was left half-written. */
#ifndef DVK_SIMFIRMWARE_H
#define DVK_SIMFIRMWARE_H

#include "SimMachineLayout.h"

class CPhysmemFile;

#include <string>
#include <vector>

struct SIM_FIRMWARE
{
    unsigned long long ullSize;
    std::vector<unsigned long long> blocks; // hash of each BLOCK bytes, the last one short
    std::string sRomName;
    std::string sRomDate;
    std::string sOrigin; // "installed", "image NAME", "known image PATH"
};

class CSimFirmwareList
{
public:
    static constexpr size_t BLOCK = 4096;
    // FNV-1a, 64 bits, of each BLOCK bytes.
    static std::vector<unsigned long long> BlockHashes(const void* pData, size_t nLength);
    // Size and block hashes of the machine's flash window. 0 with sWhy.
    static int HashFlash(const CSimMachineLayout& layout, unsigned long long& ullSize,
                         std::vector<unsigned long long>& blocks, std::string& sWhy);

    void SetProduct(const std::string& sProduct) { m_sProduct = sProduct; }
    const std::string& Product() const { return m_sProduct; }
    void Add(const SIM_FIRMWARE& firmware) { m_known.push_back(firmware); }
    void Add(const std::vector<char>& raw, const std::string& sRomName, const std::string& sRomDate,
             const std::string& sOrigin);
    const std::vector<SIM_FIRMWARE>& Known() const { return m_known; }
    // The first known firmware that a flash of that size and those block hashes holds,
    // the sectors skipped by the record of the firmware's family in the machine's data
    // directory left out; or null.
    const SIM_FIRMWARE* Find(const CSimMachineLayout& layout, unsigned long long ullSize,
                             const std::vector<unsigned long long>& blocks) const;
    // Both in one: which known firmware the machine's flash holds now. 0 with sWhy.
    int FindInFlash(const CSimMachineLayout& layout, const SIM_FIRMWARE*& pFirmware,
                    std::string& sWhy) const;

    // The machine's list file. Read gives 0 with sWhy for a damaged file, and 1 with
    // bPresent 0 for a machine made before firmware was recorded.
    int Write(const CSimMachineLayout& layout, std::string& sWhy) const;
    int Read(const CSimMachineLayout& layout, int& bPresent, std::string& sWhy);

private:
    std::string m_sProduct;
    std::vector<SIM_FIRMWARE> m_known;
};

class CSimBoot
{
public:
    explicit CSimBoot(const CSimMachineLayout& layout) : m_layout(layout) {}

    int RebootRequested() const; // the reboot stub ran since the last boot
    int IsBricked() const;       // the last boot found no known firmware in the flash
    // Boots the machine from its flash, as described above, and clears the request.
    // 0 with sWhy when the machine cannot be read or written.
    int Boot(std::string& sWhy) const;

private:
    CSimMachineLayout m_layout;
};

// Writes the SMBIOS tables of a machine whose firmware reports sRomName and sRomDate
// (init, and a boot into other firmware), published as nPublication (SmbiosPublication.h)
// says. 0 with sWhy.
int DvkSimWriteFirmwareTables(const CSimMachineLayout& layout, CPhysmemFile& physmem,
                              int nPublication, const std::string& sRomName,
                              const std::string& sRomDate, const std::string& sProduct,
                              std::string& sWhy);

#endif
