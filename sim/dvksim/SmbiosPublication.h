/* How the firmware of a simulated machine publishes its SMBIOS tables (dvksim init
 * --smbios-entry): a 32-bit "_SM_" entry point in the firmware window (legacy BIOS), a
 * 64-bit "_SM3_" one there instead (SMBIOS 3.0 only), or nothing in the window and the
 * kernel's copy of a 64-bit entry point and the table as the files of
 * /sys/firmware/dmi/tables (UEFI firmware). */
#ifndef DVK_SMBIOSPUBLICATION_H
#define DVK_SMBIOSPUBLICATION_H

#include <string>

class CPhysmemFile;
class CSimMachineLayout;
class CSmbiosWriter;

enum SIM_SMBIOS_PUBLICATION
{
    SIM_SMBIOS_ENTRY_32,
    SIM_SMBIOS_ENTRY_64,
    SIM_SMBIOS_SYSFS,
};

// "32", "64" or "sysfs"; 0 for anything else.
int DvkSimParseSmbiosPublication(const std::string& sText, int& nPublication);
// The text DvkSimParseSmbiosPublication takes.
const char* DvkSimSmbiosPublicationName(int nPublication);

// Sets the writer's entry point kind and writes its tables as the publication has them: the
// table at its address in physical memory always; the entry point at its address, or, for
// sysfs, only into the kernel's two files. The kernel's files of an earlier publication are
// removed. 0 with sWhy.
int DvkSimPublishSmbios(const CSimMachineLayout& layout, CPhysmemFile& physmem,
                        CSmbiosWriter& writer, int nPublication, std::string& sWhy);

#endif
