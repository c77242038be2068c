/* dmidecode as the independent reader of a simulated server's SMBIOS tables: what it
 * reads, inside the sandbox (from the machine's /dev/mem or /sys/firmware/dmi/tables,
 * whichever it finds) or from a dump file on the host. Never from the host's own memory
 * or /sys: inside the sandbox neither is there. */
#ifndef DVK_DMIDECODEVIEW_H
#define DVK_DMIDECODEVIEW_H

#include <string>

class CSimMachine;

struct DMI_VIEW
{
    std::string sFrom;    // "sysfs", "memory" (the F segment), "dump", or "" when not said
    std::string sPresent; // "SMBIOS 3.0.0", "SMBIOS 2.8", "Legacy DMI 2.8", or "" for none
    // The first BIOS and system information structures; "Not Specified" reads as "".
    std::string sRomName, sRomDate, sProduct;
    std::string sOutput; // the whole output, for failure messages
};

extern const char DMIDECODE_PATH[];

DMI_VIEW DvkDmidecodeInMachine(const CSimMachine& machine);
DMI_VIEW DvkDmidecodeFromDump(const std::string& sDumpPath);
// The parse of dmidecode -t 0 -t 1 output.
DMI_VIEW DvkParseDmidecode(const std::string& sOutput);

#endif
