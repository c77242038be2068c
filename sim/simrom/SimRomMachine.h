// CSimRomMachine: what the simulated ROM driver keeps in the machine root, which is
// /dvksim inside the sandbox: the lock state, the call counters and the journal (see
// SimRomFiles.h), and the faults file it reads.
#ifndef DVK_SIMROMMACHINE_H
#define DVK_SIMROMMACHINE_H

class CSimRomMachine
{
public:
    static const char FAULTS_FILE[];
    static const char JOURNAL_FILE[];

    // 1 inside a simulated server: /dev/mem is a regular file (the machine's physmem).
    static int IsInside();

    // Adds one to the counter of nCall (SIM_ROM_CALL_*) and gives the call's number,
    // from 1. 0 when the counters cannot be read or written back.
    static int CountCall(int nCall, unsigned long& ulNumber);
    // Writes the lock state; 0 when it cannot be written.
    static int SetLocked(int bLocked);
    // Appends szLine and a newline to the journal; the journal is a record only, so a
    // failed write changes nothing.
    static void Journal(const char* szLine);
};

#endif
