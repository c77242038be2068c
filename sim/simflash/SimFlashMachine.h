// CSimFlashMachine: what the simulated flash driver takes from its machine for a call:
// the flash geometry (the machine file), the faults (the faults file) and the flash
// window of physical memory (the memory device, a regular file inside the sandbox). A
// process keeps them from one call to the next: each file is read again only when stat
// shows it may have changed (CSimFileStamp), and the window stays mapped while the
// device is the same file and the geometry the same window, so a call costs a stat of
// each file instead of their reading and a mapping of the whole window.
#ifndef DVK_SIMFLASHMACHINE_H
#define DVK_SIMFLASHMACHINE_H

#include "SimFileStamp.h"
#include "SimFlashFaults.h"
#include "SimFlashGeometry.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class CSimFlashMachine
{
public:
    CSimFlashMachine(const char* szMachineFile, const char* szFaultsFile, const char* szDevice);
    ~CSimFlashMachine();
    CSimFlashMachine(const CSimFlashMachine&) = delete;
    CSimFlashMachine& operator=(const CSimFlashMachine&) = delete;

    // Brings the geometry and the faults up to date with their files; 0 when the machine
    // file does not describe the flash (CSimFlashGeometry::Load).
    int Refresh();
    const CSimFlashGeometry& Geometry() const { return m_geometry; }
    const CSimFlashFaults& Faults() const { return m_faults; }

    // The cells of the geometry's window, the page that holds its base mapped from the
    // memory device, which deviceInfo (stat of the device) shows as it is now: mapped anew
    // when that is not the file mapped or the window changed; nullptr when it cannot be.
    unsigned char* Cells(const struct stat& deviceInfo);

    // Maps the window's cells nFrom .. nTo-1 writable at once, so that a sector erased
    // or programmed takes one call into the kernel rather than a fault for each of its
    // pages, and lets go of the pages that the call before held when it held others: the
    // process keeps the pages of one call's cells in its resident set, not the whole
    // window's (their contents stay in the file). The cells stay reachable as they were
    // when the kernel cannot do either.
    void Hold(uint64_t nFrom, uint64_t nTo);

private:
    void Unmap();
    // The mapping's page-aligned byte range that holds the window's cells nFrom .. nTo-1.
    void PageRange(uint64_t nFrom, uint64_t nTo, uint64_t& nStart, uint64_t& nEnd) const;

    std::string m_sMachineFile;
    std::string m_sFaultsFile;
    std::string m_sDevice;
    CSimFlashGeometry m_geometry;
    int m_bSound = 0;
    CSimFileStamp m_machineStamp;
    CSimFlashFaults m_faults;
    CSimFileStamp m_faultsStamp;

    // The mapped window: the device file it maps and the geometry's window.
    void* m_pMapping = nullptr;
    size_t m_nLead = 0; // the base's offset in its page
    size_t m_nLength = 0;
    dev_t m_nDevice = 0;
    ino_t m_nInode = 0;
    uint32_t m_nBase = 0;
    uint32_t m_nSize = 0;
    // The pages held for the last call, as a range of the mapping (empty: none).
    uint64_t m_nHeldStart = 0;
    uint64_t m_nHeldEnd = 0;
};

#endif
