// dvksetup --read FILE: the current flash saved as an image file in the
// backup's format and header. Reads the flash only; FILE must not exist.
#include "AdminCommands.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "AtomicFile.h"
#include "RomSystemBase.h"
#include "UpdateLock.h"

int DvkRunRead(CComponent& component, const DVK_OPTIONS& options, FILE* pOut, FILE* pErr)
{
    const char* szFile = options.sReadOut.c_str();
    struct stat st;
    if (lstat(szFile, &st) == 0)
    {
        fprintf(pErr, "dvksetup: %s exists; it is not overwritten\n", szFile);
        return 1;
    }
    if (errno != ENOENT)
    {
        fprintf(pErr, "dvksetup: cannot write %s: %s\n", szFile, strerror(errno));
        return 1;
    }
    CROM_SYSTEM_BASE* pROM = dynamic_cast<CROM_SYSTEM_BASE*>(component.m_pROM);
    if (pROM == nullptr)
    {
        fputs("dvksetup: cannot read the flash: no usable configuration record for this "
              "machine (see --dry-run)\n",
              pErr);
        return 1;
    }
    // No read while another update writes the flash.
    CUpdateLock updateLock;
    if (!updateLock.Acquire())
    {
        fprintf(pErr, "dvksetup: cannot read the flash: %s\n",
                static_cast<const char*>(updateLock.GetMessage()));
        return 1;
    }
    // Written through its own descriptor only, and given its name whole, never over a
    // file that appeared meanwhile.
    std::string sProblem;
    CAtomicFile file(szFile);
    if (!file.Create(0600, sProblem) || !pROM->SaveFlashImage(file.GetDescriptor(), sProblem) ||
        !file.Commit(sProblem))
    {
        fprintf(pErr, "dvksetup: cannot read the flash: %s\n", sProblem.c_str());
        return 1;
    }
    fprintf(pOut, "The flash was saved to %s.\n", szFile);
    return 0;
}
