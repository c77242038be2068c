// CSimRomFaults: the ROM driver faults of a simulated server, read from its faults file
// (key=value lines, blanks around either allowed; '#' starts a comment; keys of other
// simulated parts are passed over, and so are lines whose value does not parse; a later
// line overrides an earlier one of the same key). The ROM keys:
//
//   rom.status_untouched=WHICH  the named calls return without touching their record, so
//                               the caller's preset status 1 stays: WHICH is 1 or all
//                               (every call), 0 (none), or a comma list of
//                               getproperties, unlock and lock
//   rom.password=N              GetROMProperties reports passwordStatus N (default 0;
//                               2 makes the setup program give up before UnlockROM)
//   rom.unlock_fail_on=N[,N...] the N-th UnlockROM call of this machine (counted from 1
//                               across processes, at most 16 numbers) fails: status 2,
//                               the flash stays locked
//   rom.lock_fail=1             every LockROM call fails: status 2, the flash stays
//                               unlocked
#ifndef DVK_SIMROMFAULTS_H
#define DVK_SIMROMFAULTS_H

#include <stdint.h>

class CSimRomFaults
{
public:
    static const int MAX_UNLOCK_FAILURES = 16;

    CSimRomFaults();

    // A missing file means no faults.
    void Load(const char* szFileName);
    int ParseLine(const char* szLine); // 1 when the line set a ROM key

    // 1 when call nCall (SIM_ROM_CALL_*) leaves its record untouched.
    int LeavesUntouched(int nCall) const { return int((m_nUntouchedCalls >> nCall) & 1u); }
    uint32_t PasswordStatus() const { return m_nPasswordStatus; }
    // 1 when the unlock call with this number (from 1) is to fail.
    int UnlockFails(unsigned long ulCallNumber) const;
    int LockFails() const { return m_bLockFail; }

private:
    unsigned int m_nUntouchedCalls; // bit per SIM_ROM_CALL_*
    uint32_t m_nPasswordStatus;
    unsigned long m_aulUnlockFailOn[MAX_UNLOCK_FAILURES];
    int m_nUnlockFailures;
    int m_bLockFail;
};

#endif
