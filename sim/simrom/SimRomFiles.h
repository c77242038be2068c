/* The files in the machine root through which the simulated ROM driver keeps its
 * state between processes, and the status values it sets besides 0. The driver uses
 * them below /dvksim inside the sandbox; dvksim init resets and dvksim show reads
 * them in the machine directory on the host.
 *
 *   romlock   "locked" or "unlocked" and a newline: the flash's write protection.
 *             A missing file is "locked", as a machine starts.
 *   romcalls  "getproperties=N", "unlock=N" and "lock=N" lines: the calls made on
 *             this machine so far, counted across processes (rom.unlock_fail_on
 *             counts by them). A missing file counts 0.
 */
#ifndef DVK_SIMROMFILES_H
#define DVK_SIMROMFILES_H

#define SIM_ROM_LOCK_FILE "romlock"
#define SIM_ROM_CALLS_FILE "romcalls"

#define SIM_ROM_LOCKED_TEXT "locked"
#define SIM_ROM_UNLOCKED_TEXT "unlocked"

/* The calls, in the order of the romcalls lines. */
#define SIM_ROM_CALL_GETPROPERTIES 0
#define SIM_ROM_CALL_UNLOCK 1
#define SIM_ROM_CALL_LOCK 2
#define SIM_ROM_CALL_COUNT 3
#define SIM_ROM_CALL_NAMES                                                                         \
    {                                                                                              \
        "getproperties", "unlock", "lock"                                                          \
    }

/* status after a call that a fault setting made fail */
#define SIM_ROM_STATUS_FAULT 2u
/* status when the driver is not inside a simulated server, or cannot keep the
 * machine's ROM state; nothing else was done */
#define SIM_ROM_STATUS_NO_MACHINE 3u

#endif
