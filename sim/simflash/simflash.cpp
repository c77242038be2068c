// libdvksimflash: the simulated server's flash driver. It exports the entry points of
// the real driver and runs the same JEDEC algorithm and call frame, over an emulated
// chip whose cells are the machine's physical memory file (bound at /dev/mem inside
// the sandbox) across the whole flash window, so flash contents persist in the machine
// root. The chip has the part's physical sectors (the machine file's geometry): an erase
// clears the whole physical sector that holds the call's address, whatever the call's
// length, and a call whose range crosses a sector boundary meets the next sector as it
// is. Outside the window no part answers: reads give 0xFF and writes go nowhere.
// Fault settings come from the machine's faults file. A process reads the machine and
// faults files again only when they changed, and keeps the window mapped from one call
// to the next (CSimFlashMachine). Every call appends one line to the machine's journal:
// "flash erase|program 0xADDRESS status N". What the part keeps
// between calls (an operation stopped with DQ5 that no reset has ended, the stuck
// bit's count) lives in the machine's flash-state file.
//
// It refuses to run (status 1, nothing touched) unless /dev/mem is a regular file,
// which holds only inside the sandbox, and the machine file describes the flash.
#include "AlarmTimer.h"
#include "FlashChip.h"
#include "JedecAlgorithm.h"
#include "SectorCall.h"
#include "SimFaultsFile.h"
#include "SimFlashFaults.h"
#include "SimFlashGeometry.h"
#include "SimFlashMachine.h"
#include "flashdriver.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char FAULTS_FILE[] = "/dvksim/faults";
const char JOURNAL_FILE[] = "/dvksim/journal";
const char MACHINE_FILE[] = "/dvksim/machine";
const char STATE_FILE[] = "/dvksim/flash-state";

volatile sig_atomic_t g_nAlarmed = 0;

void SimAlarmHandler(int)
{
    g_nAlarmed = 1;
}

// info: what stat found at the memory device.
bool InsideSimulatedServer(struct stat& info)
{
    return stat(DVK_PHYSMEM_DEVICE, &info) == 0 && S_ISREG(info.st_mode);
}

// The machine as the calls of this process last found it; the window stays mapped until
// the library is unloaded.
CSimFlashMachine g_machine(MACHINE_FILE, FAULTS_FILE, DVK_PHYSMEM_DEVICE);

void Journal(const char* szOperation, const ROM_UPDATE_INFO* pROMInfo)
{
    char szLine[96];
    const int nLength = snprintf(szLine, sizeof(szLine), "flash %s 0x%08x status %u\n", szOperation,
                                 pROMInfo->address, pROMInfo->status);
    const int nJournal = open(JOURNAL_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nJournal < 0)
        return;
    if (write(nJournal, szLine, static_cast<size_t>(nLength)) != nLength)
    {
        // the journal is a record only; a short write changes no result
    }
    close(nJournal);
}

// The part's state as the last call left it: one line "STOPPED OPERATION OFFSET DATA
// STUCK_HITS" of decimal numbers; a missing or unreadable file is a part in read mode.
// bFound: the file may be there (anything but its absence kept it from being read).
CFlashChip::STATE LoadState(bool& bFound)
{
    CFlashChip::STATE state;
    FILE* pFile = fopen(STATE_FILE, "re");
    bFound = pFile != nullptr || errno != ENOENT;
    if (pFile == nullptr)
        return state;
    char szLine[128];
    const bool bRead = fgets(szLine, sizeof(szLine), pFile) != nullptr;
    fclose(pFile);
    uint64_t aValues[5] = {};
    const char* pText = szLine;
    for (int i = 0; bRead && i < 5; i++)
    {
        while (*pText == ' ')
            ++pText;
        if (!DvkSimParseFaultNumber(pText, UINT32_MAX, aValues[i], &pText))
            return state;
    }
    if (!bRead)
        return state;
    state.bStopped = aValues[0] != 0;
    state.nOperation = static_cast<int>(aValues[1]);
    state.nOffset = static_cast<uint32_t>(aValues[2]);
    state.byData = static_cast<unsigned char>(aValues[3]);
    state.nStuckHits = static_cast<uint32_t>(aValues[4]);
    return state;
}

// bFound: LoadState's word on the file, which a part in read mode without stuck-bit hits
// leaves behind no more.
void SaveState(const CFlashChip::STATE& state, bool bFound)
{
    if (!state.bStopped && state.nStuckHits == 0)
    {
        if (bFound)
            unlink(STATE_FILE);
        return;
    }
    FILE* pFile = fopen(STATE_FILE, "we");
    if (pFile == nullptr)
        return;
    fprintf(pFile, "%u %d %u %u %u\n", state.bStopped ? 1u : 0u, state.nOperation, state.nOffset,
            static_cast<unsigned int>(state.byData), state.nStuckHits);
    fclose(pFile);
}

// The cells a call erases or programs: the physical sector that holds its address and
// the call's range, as offsets into the window (nothing when the address lies outside).
void CallCells(const CSimFlashGeometry& geometry, const ROM_UPDATE_INFO* pROMInfo, uint64_t& nFrom,
               uint64_t& nTo)
{
    nFrom = 0;
    nTo = 0;
    const uint32_t nOffset = pROMInfo->address - geometry.Base();
    if (nOffset >= geometry.Size())
        return;
    nFrom = nOffset - nOffset % geometry.SectorSize();
    const uint64_t nSectorEnd = nFrom + geometry.SectorSize();
    const uint64_t nCallEnd = static_cast<uint64_t>(nOffset) + pROMInfo->length;
    nTo = nSectorEnd > nCallEnd ? nSectorEnd : nCallEnd;
    if (nTo > geometry.Size())
        nTo = geometry.Size();
}

// The call's view of the part: offsets from the call's address, which the chip sees
// as offsets from the window's base (modulo 2^32, so an address below the base lies
// outside the window too).
class CCallView
{
public:
    CCallView(CFlashChip& chip, uint32_t nStart) : m_chip(chip), m_nStart(nStart) {}
    unsigned char Read(uint32_t nOffset) { return m_chip.Read(m_nStart + nOffset); }
    void Write(uint32_t nOffset, unsigned char byData) { m_chip.Write(m_nStart + nOffset, byData); }

private:
    CFlashChip& m_chip;
    uint32_t m_nStart;
};

template <class TAlgorithm>
void RunOnChip(PROM_UPDATE_INFO pROMInfo, int bNeedsBuffer, const char* szOperation,
               TAlgorithm algorithm)
{
    if (pROMInfo == nullptr)
        return;
    struct stat device;
    if (!InsideSimulatedServer(device))
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        return;
    }
    if (!g_machine.Refresh())
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        Journal(szOperation, pROMInfo);
        return;
    }
    const CSimFlashGeometry& geometry = g_machine.Geometry();
    const CSimFlashFaults& faults = g_machine.Faults();
    DvkSectorCall(pROMInfo, SimAlarmHandler, bNeedsBuffer,
                  [&](void*)
                  {
                      // The call's own mapping proved the range mappable, as the real
                      // driver needs; the chip works on the whole window.
                      unsigned char* pCells = g_machine.Cells(device);
                      if (pCells == nullptr)
                          return;
                      uint64_t nFrom = 0;
                      uint64_t nTo = 0;
                      CallCells(geometry, pROMInfo, nFrom, nTo);
                      g_machine.Hold(nFrom, nTo);
                      CFlashChip chip(pCells, geometry.Size(), geometry.SectorSize());
                      chip.Configure(faults.ChipSettings(geometry.Base(), geometry.Size()));
                      bool bStateFound = false;
                      chip.SetState(LoadState(bStateFound));
                      CCallView view(chip, pROMInfo->address - geometry.Base());
                      CAlarmTimer timer(&g_nAlarmed, faults.TimeoutMilliseconds());
                      algorithm(view, timer, pROMInfo);
                      SaveState(chip.GetState(), bStateFound);
                  });
    Journal(szOperation, pROMInfo);
}

} // namespace

extern "C" {

void EraseSector(PROM_UPDATE_INFO pROMInfo)
{
    RunOnChip(pROMInfo, 0, "erase",
              [](CCallView& view, CAlarmTimer& timer, PROM_UPDATE_INFO pInfo)
              { JedecEraseSector(view, timer, pInfo); });
}

void ProgramSector(PROM_UPDATE_INFO pROMInfo)
{
    RunOnChip(pROMInfo, 1, "program",
              [](CCallView& view, CAlarmTimer& timer, PROM_UPDATE_INFO pInfo)
              { JedecProgramSector(view, timer, pInfo); });
}

} // extern "C"
