// CROM_SYSTEM_BASE: what the administrator commands ask of the system ROM
// object. Everything here only reads: the support checks one by one with
// their reasons, the image the update would use and why the other names were
// passed over, the flash compared with the image sector by sector, whether the
// driver libraries load, the backup's name, and the flash saved to a new image
// file.
#include "RomSystemBase.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "BackupStore.h"
#include "ConfigRecord.h"
#include "DriverLibrary.h"
#include "FlashGeometry.h"
#include "ImageSearch.h"
#include "RomFamily.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"
#include "SMBIOS.h"
#include "System.h"
#include "UpdateTexts.h"

namespace
{

// The update's failure texts for an image (the update procedure leaves the
// same ones in the ROM object's message).
const char MSG_NO_IMAGE[] = DVK_MSG_NO_IMAGE;
const char MSG_NOT_COMPATIBLE[] = DVK_MSG_NOT_COMPATIBLE;
const char MSG_CORRUPT[] = DVK_MSG_CORRUPT;
// The backup folder in the data directory.
const char ROM_BACKUP_FOLDER_NAME[] = "backup";

std::string Hex32(uint32_t dwValue)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "0x%08X", dwValue);
    return szText;
}

// Checks whether a driver library loads and exports szNames; unloads it again.
// No entry point is called.
DVK_DRIVER_FACT InspectLibrary(const char* szRole, const CStr& sBaseName,
                               const std::vector<const char*>& names)
{
    DVK_DRIVER_FACT fact;
    fact.sRole = szRole;
    fact.sLibrary = DvkDriverLibraryFile(sBaseName);
    for (const char* szName : names)
        fact.exports.emplace_back(szName, false);
    if (!DvkIsDriverLibraryName(sBaseName))
    {
        fact.sError = "the record's name is not a library name the update would load";
        return fact;
    }
    dlerror();
    void* hLibrary = dlopen(fact.sLibrary.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (hLibrary == nullptr)
    {
        const char* szError = dlerror();
        fact.sError = szError != nullptr ? szError : "the library does not load";
        return fact;
    }
    fact.bLoads = true;
    for (std::pair<std::string, bool>& entry : fact.exports)
        entry.second = DvkFindExport(hLibrary, entry.first.c_str()) != nullptr;
    dlclose(hLibrary);
    return fact;
}

} // namespace

const char* DvkSectorStateText(DVK_SECTOR_STATE nState)
{
    switch (nState)
    {
    case DVK_SECTOR_EQUAL:
        return "equal";
    case DVK_SECTOR_DIFFERS:
        return "differs";
    case DVK_SECTOR_SKIPPED:
        return "skipped";
    case DVK_SECTOR_UNREADABLE:
        return "unreadable";
    case DVK_SECTOR_UNKNOWN:
        break;
    }
    return "not-compared";
}

int CROM_SYSTEM_BASE::InspectImage(DVK_IMAGE_FACTS& facts, std::vector<unsigned char>* pImage)
{
    facts = DVK_IMAGE_FACTS();
    facts.sPattern = static_cast<const char*>(m_sROMFileSpec);
    facts.bFromOption = !m_sImageFile.IsEmpty();
    facts.ullRomSize = DvkRomSize(m_nNumSectors, m_nSectorLength);

    // The image the update would take, from the same reading of the directory that
    // names the entries passed over.
    CHeldImage look;
    const CHeldImage& image = LookAtImage(look, 1);
    facts.sFile = image.GetFile();
    facts.bSearched = image.IsSearched() != 0;
    if (!facts.bFromOption)
    {
        for (const std::string& sName : image.GetNames())
        {
            // The directory itself, its parent and the backup folder are no images.
            if (sName == "." || sName == ".." || sName == ROM_BACKUP_FOLDER_NAME)
                continue;
            if (!DvkImageNameFits(m_sROMFileSpec, sName.c_str()))
                facts.passedOver.push_back(
                    {sName, "does not fit the pattern '" + facts.sPattern + "'"});
            else if (sName != image.GetName())
                facts.passedOver.push_back(
                    {sName, "fits, but '" + image.GetName() + "' sorts first"});
        }
    }
    if (facts.sFile.empty())
    {
        facts.sProblem = MSG_NO_IMAGE;
        return 0;
    }

    if (image.HasHeader())
    {
        const ROM_HEADER& header = image.GetHeader();
        facts.bHeaderRead = true;
        facts.sProductId.assign(header.product_id, strnlen(header.product_id, 8));
        facts.sRevision.assign(header.rom_revision, strnlen(header.rom_revision, 40));
    }
    CStr sDate;
    facts.bHasDate = image.GetDate(sDate) != 0;
    facts.sDate = static_cast<const char*>(sDate);
    if (image.GetState() == DVK_HELD_TOO_LARGE)
    {
        facts.sTakeProblem = image.GetProblem();
        facts.sProblem = MSG_CORRUPT;
        return 0;
    }
    facts.bCompatible = image.IsCompatible(m_sROMName) != 0;
    if (!facts.bCompatible)
    {
        facts.sProblem = MSG_NOT_COMPATIBLE;
        return 0;
    }

    // Decompressed into room for the ROM and one chunk more, so that an image
    // a little too long shows its length instead of only failing.
    if (facts.ullRomSize == 0)
    {
        facts.sProblem = MSG_CORRUPT;
        return 0;
    }
    // The caller's vector is that room when it wants the image, so that the image is
    // never held twice.
    const unsigned long ulRoom =
        static_cast<unsigned long>(facts.ullRomSize) + ROMKIT_MAX_CHUNK_IMAGE_SIZE;
    std::vector<unsigned char> room;
    std::vector<unsigned char>& buffer = pImage != nullptr ? *pImage : room;
    buffer.clear();
    try
    {
        buffer.resize(ulRoom);
    }
    catch (const std::bad_alloc&)
    {
        buffer.clear();
    }
    unsigned long ulSize = ulRoom;
    facts.bDecompresses =
        !buffer.empty() && image.Uncompress(reinterpret_cast<char*>(buffer.data()), ulSize) != 0;
    if (facts.bDecompresses)
        facts.ullImageSize = ulSize;
    facts.bFits = facts.bDecompresses && facts.ullImageSize == facts.ullRomSize;
    if (!facts.bFits)
    {
        buffer.clear();
        facts.sProblem = MSG_CORRUPT;
        return 0;
    }
    buffer.resize(ulSize);
    return 1;
}

int CROM_SYSTEM_BASE::CompareFlash(const unsigned char* pImage,
                                   std::vector<DVK_SECTOR_FACT>& sectors)
{
    sectors.clear();
    const uint64_t ullRomSize = DvkRomSize(m_nNumSectors, m_nSectorLength);
    if (ullRomSize == 0)
        return 0;
    std::unique_ptr<unsigned char[]> pSector;
    if (pImage != nullptr)
    {
        pSector.reset(new (std::nothrow) unsigned char[size_t(m_nSectorLength)]);
        if (!pSector)
            return 0;
    }
    int bAllEqual = pImage != nullptr ? 1 : 0;
    CSystem physical;
    for (int sector = 0; sector < m_nNumSectors; sector++)
    {
        DVK_SECTOR_FACT fact;
        fact.nSector = sector;
        fact.dwAddress =
            m_nBaseAddress + static_cast<uint32_t>(sector) * static_cast<uint32_t>(m_nSectorLength);
        fact.bSkipped = SkipSector(sector) != 0;
        fact.nState = DVK_SECTOR_UNKNOWN;
        if (fact.bSkipped)
            fact.nState = DVK_SECTOR_SKIPPED;
        else if (pImage != nullptr)
        {
            if (!physical.ReadPhysicalMemory(fact.dwAddress, pSector.get(), m_nSectorLength))
                fact.nState = DVK_SECTOR_UNREADABLE;
            else if (memcmp(pSector.get(),
                            pImage + static_cast<size_t>(sector) * size_t(m_nSectorLength),
                            size_t(m_nSectorLength)) == 0)
                fact.nState = DVK_SECTOR_EQUAL;
            else
                fact.nState = DVK_SECTOR_DIFFERS;
            if (fact.nState != DVK_SECTOR_EQUAL)
                bAllEqual = 0;
        }
        sectors.push_back(fact);
    }
    return bAllEqual;
}

void CROM_SYSTEM_BASE::InspectDrivers(std::vector<DVK_DRIVER_FACT>& drivers)
{
    drivers.push_back(InspectLibrary("flash", m_sFlashDriver, {"EraseSector", "ProgramSector"}));
    drivers.push_back(
        InspectLibrary("rom", m_sROMDriver, {"GetROMProperties", "LockROM", "UnlockROM"}));
}

int CROM_SYSTEM_BASE::SaveFlashImage(int nFile, std::string& sProblem)
{
    // The header of the backup of this flash: its product id, ROM index and
    // revision of the installed firmware.
    CStr sBackupName;
    BACKUP_PLAN plan;
    CRomkitFile out;
    if (!PrepareBackup(sBackupName, out.m_header, plan))
    {
        sProblem = static_cast<const char*>(plan.sReason);
        return 0;
    }
    const uint64_t ullRomSize = DvkRomSize(m_nNumSectors, m_nSectorLength);
    std::unique_ptr<unsigned char[]> pFlash(new (std::nothrow) unsigned char[ullRomSize]);
    if (!pFlash)
    {
        sProblem = "no memory for the flash contents";
        return 0;
    }
    CSystem physical;
    if (!physical.ReadPhysicalMemory(m_nBaseAddress, pFlash.get(), static_cast<int>(ullRomSize)))
    {
        sProblem = "the flash window " + Hex32(m_nBaseAddress) + " cannot be read through /dev/mem";
        return 0;
    }

    if (!out.CompressToFile(
            nFile, reinterpret_cast<char*>(pFlash.get()), static_cast<unsigned long>(ullRomSize),
            static_cast<unsigned long>(m_nNumSectors), static_cast<unsigned long>(m_nSectorLength)))
    {
        sProblem = std::string("cannot write the image: ") + strerror(errno);
        return 0;
    }
    return 1;
}
