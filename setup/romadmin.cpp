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

namespace
{

// The update's failure texts for an image (the update procedure leaves the
// same ones in the ROM object's message).
const char MSG_NO_IMAGE[] = "No compatible image found";
const char MSG_NOT_COMPATIBLE[] = "The firmware image is not compativle with this system.";
const char MSG_CORRUPT[] =
    "The firmware image is corrupt or could not be decompressed successfully.";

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

void CROM_SYSTEM_BASE::InspectSupport(std::vector<DVK_CHECK_FACT>& checks)
{
    CStr sFamily;
    {
        CSMBIOS smbios;
        sFamily = DvkRomFamily(smbios);
    }
    DVK_CHECK_FACT family = {"family", true, sFamily == m_sROMName ? true : false, ""};
    family.sReason = std::string("the record is for the ROM family '") +
                     static_cast<const char*>(m_sROMName) + "', the machine's is '" +
                     static_cast<const char*>(sFamily) + "'";
    checks.push_back(family);

    DVK_CHECK_FACT kernel = {"kernel", true, CheckKernel() != 1, ""};
    kernel.sReason = kernel.bPass ? "the kernel maps every sector that is not skipped through "
                                    "/dev/mem"
                                  : "the kernel cannot map a sector that is not skipped through "
                                    "/dev/mem: Linux kernel version not supported.";
    checks.push_back(kernel);

    // A date against the record's oldest allowed one: szVersion is cut to the date's length.
    auto compareDate =
        [this](DVK_CHECK_FACT& check, const char* szWhat, char* szVersion, const CStr& sMin)
    {
        DATESTRUCT dsVersion;
        DATESTRUCT dsLimit;
        szVersion[ROM_VERSION_TEXT_LENGTH] = '\0';
        ParseDateString(szVersion, dsVersion);
        ParseDateString(sMin, dsLimit);
        check.bPass = !IsEarlierDate(dsVersion, dsLimit);
        check.sReason = std::string("the ") + szWhat + " " + szVersion +
                        (check.bPass ? " is not before" : " is before") + " the oldest allowed " +
                        szWhat + " " + static_cast<const char*>(sMin);
    };

    DVK_CHECK_FACT imageDate = {"image-date", true, true, ""};
    char szNewVersion[ROM_NEWVERSION_SIZE] = "";
    if (m_sMinSourceROMVersion.IsEmpty())
        imageDate.sReason = "the record sets no oldest image date";
    else if (!GetNewVersion(szNewVersion))
    {
        imageDate.bPass = false;
        imageDate.sReason = std::string("no image date to hold against the oldest allowed image "
                                        "date ") +
                            static_cast<const char*>(m_sMinSourceROMVersion) +
                            " (no image, or its header has no date)";
    }
    else
        compareDate(imageDate, "image date", szNewVersion, m_sMinSourceROMVersion);
    checks.push_back(imageDate);

    DVK_CHECK_FACT installedDate = {"installed-date", true, true, ""};
    char szCurrentVersion[ROM_CURVERSION_SIZE] = "";
    if (m_sMinTargetROMVersion.IsEmpty())
        installedDate.sReason = "the record sets no oldest installed date";
    else
    {
        GetCurrentVersion(szCurrentVersion);
        compareDate(installedDate, "installed date", szCurrentVersion, m_sMinTargetROMVersion);
    }
    checks.push_back(installedDate);
}

int CROM_SYSTEM_BASE::InspectImage(DVK_IMAGE_FACTS& facts, std::vector<unsigned char>* pImage)
{
    facts = DVK_IMAGE_FACTS();
    facts.sPattern = static_cast<const char*>(m_sROMFileSpec);
    facts.bFromOption = !m_sImageFile.IsEmpty();
    facts.ullRomSize = DvkRomSize(m_nNumSectors, m_nSectorLength);

    CStr sFile;
    const int bFound = GetROMKITFileName(m_sROMFileSpec, sFile);
    facts.sFile = static_cast<const char*>(sFile);
    if (!facts.bFromOption)
    {
        // The search again, this time keeping every name: those that do not
        // fit the pattern, and those that fit but sort after the first.
        struct dirent** ppEntries = nullptr;
        int nEntries = scandir(ROM_DATA_DIRECTORY, &ppEntries, nullptr, alphasort);
        facts.bSearched = nEntries >= 0;
        std::string sChosen;
        if (bFound)
            sChosen = facts.sFile.substr(strlen(ROM_DATA_DIRECTORY "/"));
        for (int i = 0; i < nEntries; i++)
        {
            const std::string sName = ppEntries[i]->d_name;
            if (!DvkImageNameFits(m_sROMFileSpec, sName.c_str()))
                facts.passedOver.push_back(
                    {sName, "does not fit the pattern '" + facts.sPattern + "'"});
            else if (sName != sChosen)
                facts.passedOver.push_back({sName, "fits, but '" + sChosen + "' sorts first"});
            free(ppEntries[i]);
        }
        free(ppEntries);
    }
    if (!bFound)
    {
        facts.sProblem = MSG_NO_IMAGE;
        return 0;
    }

    CRomkitFile image;
    ROM_HEADER header;
    if (CRomkitChunkReader::ReadFirstHeader(facts.sFile.c_str(), header))
    {
        facts.bHeaderRead = true;
        facts.sProductId.assign(header.product_id, strnlen(header.product_id, 8));
        facts.sRevision.assign(header.rom_revision, strnlen(header.rom_revision, 40));
    }
    CStr sDate;
    facts.bHasDate = image.GetDate(sFile, sDate) != 0;
    facts.sDate = static_cast<const char*>(sDate);
    facts.bCompatible = image.IsCompatible(sFile, m_sROMName) != 0;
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
    const unsigned long ulRoom =
        static_cast<unsigned long>(facts.ullRomSize) + ROMKIT_MAX_CHUNK_IMAGE_SIZE;
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[ulRoom]);
    unsigned long ulSize = ulRoom;
    facts.bDecompresses = pBuffer && image.UncompressFile(sFile, pBuffer.get(), ulSize) != 0;
    if (facts.bDecompresses)
        facts.ullImageSize = ulSize;
    facts.bFits = facts.bDecompresses && facts.ullImageSize == facts.ullRomSize;
    if (!facts.bFits)
    {
        facts.sProblem = MSG_CORRUPT;
        return 0;
    }
    if (pImage != nullptr)
        pImage->assign(pBuffer.get(), pBuffer.get() + ulSize);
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
