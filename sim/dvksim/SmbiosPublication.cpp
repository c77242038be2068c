/*
 * Translates between the texts 32, 64 and sysfs and the publication values, and writes a machine's
 * SMBIOS tables in the chosen way. Publishing sets the writer's entry kind first, because the
 * entry point bytes are built from it. Then the writer puts table and entry point into physical
 * memory, or the table goes there alone and the layout writes both as files.
 */
#include "SmbiosPublication.h"

#include "PhysmemFile.h"
#include "SimMachineLayout.h"
#include "SmbiosWriter.h"

#include <vector>

namespace
{
// The index is the SIM_SMBIOS_PUBLICATION value, so the order must follow the enum.
const char* const PUBLICATION_NAMES[] = {"32", "64", "sysfs"};
const int PUBLICATION_COUNT = 3;
} // namespace

int DvkSimParseSmbiosPublication(const std::string& sText, int& nPublication)
{
    for (int i = 0; i < PUBLICATION_COUNT; ++i)
    {
        if (sText == PUBLICATION_NAMES[i])
        {
            nPublication = i;
            return 1;
        }
    }
    return 0;
}

const char* DvkSimSmbiosPublicationName(int nPublication)
{
    return nPublication >= 0 && nPublication < PUBLICATION_COUNT ? PUBLICATION_NAMES[nPublication]
                                                                 : "?";
}

int DvkSimPublishSmbios(const CSimMachineLayout& layout, CPhysmemFile& physmem,
                        CSmbiosWriter& writer, int nPublication, std::string& sWhy)
{
    // SetEntryKind also resets the version to 2.8 or 3.0, so one set earlier on this writer is
    // lost.
    writer.SetEntryKind(nPublication == SIM_SMBIOS_ENTRY_32 ? 32 : 64);
    if (nPublication != SIM_SMBIOS_SYSFS)
    {
        if (!layout.RemoveSysfsTables(sWhy))
            return 0;
        if (!writer.WriteToPhysmem(physmem))
        {
            sWhy = "cannot write the SMBIOS tables into " + layout.PhysmemPath();
            return 0;
        }
        return 1;
    }
    // UEFI firmware leaves the table in memory and hands the entry point to the kernel,
    // which offers both as files.
    const std::vector<unsigned char> table = writer.BuildTable();
    // WriteToPhysmem is not used on this path, so its length limit is repeated here.
    if (table.size() > CSmbiosWriter::MAX_TABLE_LENGTH ||
        !physmem.Write(writer.TableAddress(), table.data(), table.size()))
    {
        sWhy = "cannot write the SMBIOS table into " + layout.PhysmemPath();
        return 0;
    }
    return layout.WriteSysfsTables(writer.BuildEntryPoint(), table, sWhy);
}
