// libdvksimrom: the simulated server's ROM driver, named in a configuration record in
// place of a platform's ROM driver. It keeps the flash's lock state and call counters in
// the machine root, takes its faults from the machine's faults file (SimRomFaults.h) and
// appends one line per call to the machine's journal:
//
//   rom getproperties status S password P[ fault KEY] preset status S0 password P0
//   rom unlock status S[ fault KEY] preset status S0 password TEXT
//   rom lock status S[ fault KEY] preset status S0 password TEXT
//
// S and P are the record's fields when the call returns, S0 and P0 as the caller preset
// them; TEXT is the password argument, null or in double quotes (bytes outside printable
// ASCII as \xNN, "unterminated" after it when 64 bytes hold no NUL). KEY names the fault
// setting that decided the call (rom.status_untouched, rom.unlock_fail_on,
// rom.lock_fail), or "machine-state" when the lock state or counters could not be kept.
// A null record gives "rom CALL null record".
//
// It refuses to run (status 3, nothing read or written) unless /dev/mem is a regular
// file, which holds only inside the sandbox.
#include "SimRomFaults.h"
#include "SimRomFiles.h"
#include "SimRomMachine.h"
#include "romdriver.h"

#include <stdio.h>
#include <string.h>

namespace
{

const char MACHINE_STATE_FAULT[] = "machine-state";

// The password argument as a journal word.
void FormatPassword(const char* pPassword, char* szOut, size_t nOut)
{
    if (pPassword == nullptr)
    {
        snprintf(szOut, nOut, "null");
        return;
    }
    size_t nLength = strnlen(pPassword, ROM_PASSWORD_BUFFER_SIZE);
    size_t nAt = 0;
    szOut[nAt++] = '"';
    for (size_t i = 0; i < nLength && nAt + 5 < nOut; ++i)
    {
        unsigned char by = static_cast<unsigned char>(pPassword[i]);
        if (by < 0x20 || by > 0x7E || by == '"' || by == '\\')
            nAt += static_cast<size_t>(snprintf(szOut + nAt, nOut - nAt, "\\x%02X", by));
        else
            szOut[nAt++] = static_cast<char>(by);
    }
    snprintf(szOut + nAt, nOut - nAt, "\"%s",
             nLength == ROM_PASSWORD_BUFFER_SIZE ? " unterminated" : "");
}

// " fault KEY", or nothing.
void FormatFault(const char* szFault, char* szOut, size_t nOut)
{
    snprintf(szOut, nOut, "%s%s", szFault != nullptr ? " fault " : "",
             szFault != nullptr ? szFault : "");
}

// The start of every call: a null record is only journalled (inside a machine), and
// outside a machine the record gets SIM_ROM_STATUS_NO_MACHINE. 0 when the call ends
// there, ulResult being what it returns.
template <class TRecord>
int EntersMachine(TRecord* pRecord, const char* szCall, unsigned long& ulResult)
{
    if (pRecord == nullptr)
    {
        if (CSimRomMachine::IsInside())
        {
            char szLine[64];
            snprintf(szLine, sizeof(szLine), "rom %s null record", szCall);
            CSimRomMachine::Journal(szLine);
        }
        ulResult = ROM_STATUS_PRESET;
        return 0;
    }
    if (!CSimRomMachine::IsInside())
    {
        pRecord->status = SIM_ROM_STATUS_NO_MACHINE;
        ulResult = pRecord->status;
        return 0;
    }
    return 1;
}

// Loads the machine's faults, then what decides any call first: its counter that cannot
// be kept (status SIM_ROM_STATUS_NO_MACHINE), then rom.status_untouched. 1 when neither
// does, ulNumber being the call's number; 0 with szFault naming the one that did.
template <class TRecord>
int PassesCommonFaults(TRecord* pRecord, int nCall, CSimRomFaults& faults, unsigned long& ulNumber,
                       const char*& szFault)
{
    faults.Load(CSimRomMachine::FAULTS_FILE);
    if (!CSimRomMachine::CountCall(nCall, ulNumber))
    {
        pRecord->status = SIM_ROM_STATUS_NO_MACHINE;
        szFault = MACHINE_STATE_FAULT;
        return 0;
    }
    if (faults.LeavesUntouched(nCall))
    {
        szFault = "rom.status_untouched";
        return 0;
    }
    return 1;
}

// The common part of UnlockROM and LockROM: counts the call, applies the faults, moves
// the lock state and journals.
unsigned long LockCall(PROM_LOCK_INFO pLockInfo, int nCall)
{
    const char* szCall = nCall == SIM_ROM_CALL_UNLOCK ? "unlock" : "lock";
    unsigned long ulResult = 0;
    if (!EntersMachine(pLockInfo, szCall, ulResult))
        return ulResult;
    const uint32_t nPresetStatus = pLockInfo->status;
    CSimRomFaults faults;
    const char* szFault = nullptr;
    unsigned long ulNumber = 0;
    if (PassesCommonFaults(pLockInfo, nCall, faults, ulNumber, szFault))
    {
        if (nCall == SIM_ROM_CALL_UNLOCK && faults.UnlockFails(ulNumber))
        {
            pLockInfo->status = SIM_ROM_STATUS_FAULT;
            szFault = "rom.unlock_fail_on";
        }
        else if (nCall == SIM_ROM_CALL_LOCK && faults.LockFails())
        {
            pLockInfo->status = SIM_ROM_STATUS_FAULT;
            szFault = "rom.lock_fail";
        }
        else if (!CSimRomMachine::SetLocked(nCall == SIM_ROM_CALL_LOCK))
        {
            pLockInfo->status = SIM_ROM_STATUS_NO_MACHINE;
            szFault = MACHINE_STATE_FAULT;
        }
        else
        {
            pLockInfo->status = ROM_STATUS_SUCCESS;
        }
    }

    char szPassword[ROM_PASSWORD_BUFFER_SIZE * 4 + 32];
    FormatPassword(pLockInfo->pPassword, szPassword, sizeof(szPassword));
    char szFaultText[64];
    FormatFault(szFault, szFaultText, sizeof(szFaultText));
    char szLine[512];
    snprintf(szLine, sizeof(szLine), "rom %s status %u%s preset status %u password %s", szCall,
             pLockInfo->status, szFaultText, nPresetStatus, szPassword);
    CSimRomMachine::Journal(szLine);
    return pLockInfo->status;
}

} // namespace

extern "C" {

unsigned long GetROMProperties(PROM_PROPERTIES pProperties)
{
    unsigned long ulResult = 0;
    if (!EntersMachine(pProperties, "getproperties", ulResult))
        return ulResult;
    const uint32_t nPresetStatus = pProperties->status;
    const uint32_t nPresetPassword = pProperties->passwordStatus;
    CSimRomFaults faults;
    const char* szFault = nullptr;
    unsigned long ulNumber = 0;
    if (PassesCommonFaults(pProperties, SIM_ROM_CALL_GETPROPERTIES, faults, ulNumber, szFault))
    {
        pProperties->passwordStatus = faults.PasswordStatus();
        pProperties->status = ROM_STATUS_SUCCESS;
    }

    char szFaultText[64];
    FormatFault(szFault, szFaultText, sizeof(szFaultText));
    char szLine[256];
    snprintf(szLine, sizeof(szLine),
             "rom getproperties status %u password %u%s preset status %u password %u",
             pProperties->status, pProperties->passwordStatus, szFaultText, nPresetStatus,
             nPresetPassword);
    CSimRomMachine::Journal(szLine);
    return pProperties->status;
}

unsigned long UnlockROM(PROM_LOCK_INFO pLockInfo)
{
    return LockCall(pLockInfo, SIM_ROM_CALL_UNLOCK);
}

unsigned long LockROM(PROM_LOCK_INFO pLockInfo)
{
    return LockCall(pLockInfo, SIM_ROM_CALL_LOCK);
}

} // extern "C"
