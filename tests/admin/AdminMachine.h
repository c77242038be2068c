// Shared pieces of the administrator command tests: the raw flash and image
// files, a simulated server made from them, dvksetup runs inside it, a
// snapshot of everything a read-only command must leave alone, and the JSON
// report read back by Python's json module.
#ifndef DVK_TESTS_ADMIN_MACHINE_H
#define DVK_TESTS_ADMIN_MACHINE_H

#include <map>
#include <string>
#include <vector>

#include "DvkSandbox.h"

namespace dvkadmin
{

const uint64_t kFlashBase = 0xFFF80000u;
const size_t kSectorLength = 0x10000;
const int kSectors = 8;
const size_t kRomSize = kSectors * kSectorLength;
const char kInstalledDate[] = "05/15/2000";
const char kBackupName[] = "DVKW1901.0AF"; // W19, 05/15/2000

// The flash as the servers start, and the new firmware: random-looking old
// bytes, a new image that holds 0 at the stuck bit's address in sector 2.
const std::vector<unsigned char>& OldFlash();
const std::vector<unsigned char>& NewImage();
std::string OldFlashPath();
std::string NewImagePath();
std::string ShortImagePath();

// dvksim init options of a W19 server with the old flash, a record, and an
// image of the new firmware dated szImageDate (none when null), followed by
// more.
std::vector<std::string> ServerArgs(const char* szImageDate, const std::vector<std::string>& more);

// dvksetup with args inside the machine.
DVK_RUN_RESULT RunSetup(const CSimMachine& machine, const std::vector<std::string>& args,
                        const std::vector<std::string>& runOpts = {},
                        const std::string& sStdin = "");

// The flash window of the machine's physical memory.
std::vector<unsigned char> ReadFlash(const CSimMachine& machine);

// Every file and folder of the machine but physical memory (data directory,
// log, journal, faults, ROM driver state), and the flash window.
std::map<std::string, std::string> Snapshot(const CSimMachine& machine);

// Runs python3 on sScript with sInput on standard input.
DVK_RUN_RESULT Python(const std::string& sScript, const std::string& sInput);

} // namespace dvkadmin

#endif
