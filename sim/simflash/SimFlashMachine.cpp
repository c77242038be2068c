/*
 * Keeps the geometry, the faults and the mapped flash window from one call to the next. Refresh
 * has to come before Cells, which maps the window that m_geometry describes, and Cells before
 * Hold, which works on the current mapping. Unmap also clears the held range, since its offsets
 * mean nothing in another mapping.
 */
#include "SimFlashMachine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Loads sFile into object, made afresh, unless stat shows the file as stamp last saw it;
// true when it was loaded.
template <class TObject, class TLoad>
bool Reread(const std::string& sFile, CSimFileStamp& stamp, TObject& object, TLoad load)
{
    // The order is clock, stat, load: a write that lands during the load is then newer than the
    // recorded stat, so the next comparison can notice it.
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat info = {};
    const int nResult = stat(sFile.c_str(), &info);
    // Saved at once, before a later call can change errno.
    const int nErrno = errno;
    if (stamp.Matches(nResult, nErrno, info))
        return false;
    // The loaders only set what they find, so starting from a new object returns keys deleted from
    // the file to their defaults.
    object = TObject();
    load(object);
    stamp.Take(nResult, nErrno, info, now);
    return true;
}

} // namespace

CSimFlashMachine::CSimFlashMachine(const char* szMachineFile, const char* szFaultsFile,
                                   const char* szDevice)
    : m_sMachineFile(szMachineFile), m_sFaultsFile(szFaultsFile), m_sDevice(szDevice)
{
}

CSimFlashMachine::~CSimFlashMachine()
{
    Unmap();
}

int CSimFlashMachine::Refresh()
{
    // When the file is unchanged the loader does not run and m_bSound keeps its last verdict, so
    // an unsound machine file goes on giving 0 without being read again.
    Reread(m_sMachineFile, m_machineStamp, m_geometry,
           [this](CSimFlashGeometry& geometry)
           { m_bSound = geometry.Load(m_sMachineFile.c_str()); });
    if (!m_bSound)
        return 0;
    Reread(m_sFaultsFile, m_faultsStamp, m_faults,
           [this](CSimFlashFaults& faults) { faults.Load(m_sFaultsFile.c_str()); });
    return 1;
}

void CSimFlashMachine::Unmap()
{
    if (m_pMapping != nullptr)
        munmap(m_pMapping, m_nLength);
    m_pMapping = nullptr;
    m_nLength = 0;
    m_nHeldStart = 0;
    m_nHeldEnd = 0;
}

unsigned char* CSimFlashMachine::Cells(const struct stat& deviceInfo)
{
    // The window is compared as well as the file, because Refresh may have replaced m_geometry
    // since the mapping was made.
    if (m_pMapping != nullptr && deviceInfo.st_dev == m_nDevice && deviceInfo.st_ino == m_nInode &&
        m_geometry.Base() == m_nBase && m_geometry.Size() == m_nSize)
        return static_cast<unsigned char*>(m_pMapping) + m_nLead;
    Unmap();
    const uint64_t nPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t nBase = m_geometry.Base();
    // mmap needs a page-aligned file offset. With 4096-byte pages a base of 0xFFF80800 gives a
    // lead of 0x800: the mapping starts at 0xFFF80000, is 0x800 bytes longer than the window, and
    // the returned pointer skips the lead.
    const size_t nLead = static_cast<size_t>(nBase % nPage);
    const size_t nLength = nLead + m_geometry.Size();
    const int nDevice = open(m_sDevice.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (nDevice < 0)
        return nullptr;
    // The file mapped is the one opened, whatever the path names by the next call.
    struct stat opened = {};
    void* pMapping = fstat(nDevice, &opened) != 0
                         ? MAP_FAILED
                         : mmap(nullptr, nLength, PROT_READ | PROT_WRITE, MAP_SHARED, nDevice,
                                static_cast<off_t>(nBase - nLead));
    // The mapping stays valid after its descriptor is closed.
    close(nDevice);
    // The members are still as Unmap left them, so the next call tries the mapping again.
    if (pMapping == MAP_FAILED)
        return nullptr;
    m_pMapping = pMapping;
    m_nLead = nLead;
    m_nLength = nLength;
    m_nDevice = opened.st_dev;
    m_nInode = opened.st_ino;
    m_nBase = m_geometry.Base();
    m_nSize = m_geometry.Size();
    return static_cast<unsigned char*>(m_pMapping) + m_nLead;
}

void CSimFlashMachine::PageRange(uint64_t nFrom, uint64_t nTo, uint64_t& nStart,
                                 uint64_t& nEnd) const
{
    const uint64_t nPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Only the start is rounded, as madvise rounds the length up to whole pages itself. With a
    // lead of 0x800 and 4096-byte pages, cells 0x1000 to 0x2000 give the range 0x1000 to 0x2800.
    nStart = (m_nLead + nFrom) / nPage * nPage;
    nEnd = m_nLead + nTo < m_nLength ? m_nLead + nTo : m_nLength;
}

void CSimFlashMachine::Hold(uint64_t nFrom, uint64_t nTo)
{
    if (m_pMapping == nullptr || nFrom >= nTo)
        return;
    uint64_t nStart = 0;
    uint64_t nEnd = 0;
    PageRange(nFrom, nTo, nStart, nEnd);
    unsigned char* pMapping = static_cast<unsigned char*>(m_pMapping);
    // A repeated call for the same range skips the release, which would drop pages only to bring
    // them straight back.
    if (m_nHeldEnd > m_nHeldStart && (m_nHeldStart != nStart || m_nHeldEnd != nEnd))
    {
        // A shared file mapping gives its pages back to the file: nothing written is lost.
        if (madvise(pMapping + m_nHeldStart, static_cast<size_t>(m_nHeldEnd - m_nHeldStart),
                    MADV_DONTNEED) != 0)
        {
            // the pages stay mapped until the window is unmapped
        }
    }
    // Recorded before the kernel is asked, and kept if it refuses: pages touched later still
    // belong to this range, and the next call with another range must release them.
    m_nHeldStart = nStart;
    m_nHeldEnd = nEnd;
    if (madvise(pMapping + nStart, static_cast<size_t>(nEnd - nStart), MADV_POPULATE_WRITE) != 0)
    {
        // older kernels: the pages fault in as the chip touches them
    }
}
