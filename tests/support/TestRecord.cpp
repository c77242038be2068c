/*
 * Fills a configuration record with fixed sample values and turns such a record plus a skip list
 * into the bytes of a file.
 */
#include "TestRecord.h"

ROM_DEVICE_INFO DvkTestRecordInfo(const char* szFamily, const char* szMinTarget,
                                  const char* szMinSource)
{
    ROM_DEVICE_INFO info;
    // Must come first: the sector fields, which are not set below, keep the values it gives them.
    DvkInitConfigRecord(&info);
    DvkSetConfigText(info.szProductName, "Drovik DS-2000");
    DvkSetConfigText(info.szROMName, szFamily);
    DvkSetConfigText(info.szFileSpec, "dvkw19??.rom");
    DvkSetConfigText(info.szFlashDriver, "dvkabase");
    DvkSetConfigText(info.szROMDriver, "dvkrom");
    DvkSetConfigText(info.szMinTargetROMVersion, szMinTarget);
    DvkSetConfigText(info.szMinSourceROMVersion, szMinSource);
    return info;
}

std::vector<unsigned char> DvkTestRecordBytes(ROM_DEVICE_INFO info,
                                              const std::vector<uint32_t>& skip)
{
    // info is a copy, so the caller's count stays as it was.
    info.dwNumSectorsToSkip = uint32_t(skip.size());
    return DvkBuildConfigRecord(info, skip.data(), skip.size());
}
