// CSMBIOS: the SMBIOS 2.x structure table that the system firmware leaves in
// physical memory. The constructor finds the "_SM_" entry point in the firmware
// window 0xF0000..0xFFFFF and copies the structure table it points to; the
// getters answer from that copy. Firmware data is not trusted: every walk stays
// inside the table copy, and a malformed table gives empty strings.
#ifndef DVK_SMBIOS_H
#define DVK_SMBIOS_H

#include "Str.h"

#include <cstddef>
#include <cstdint>

// Reads nBufSize bytes of physical memory at dwAddress into pBuffer; 1 on
// success, 0 on failure. The default source is CSystem::ReadPhysicalMemory;
// tests and fuzzers hand in their own.
typedef int (*PFNREADPHYSICAL)(void* pContext, unsigned long dwAddress, unsigned char* pBuffer,
                               int nBufSize);

class CSMBIOS
{
public:
    // The 32-bit entry point, copied whole. Only the anchor and the table's
    // length, address and structure count are read; the checksums are not checked.
    struct __attribute__((packed)) _SMBIOSEntryPoint
    {
        char sAnchorString[4]; // "_SM_"
        uint8_t byChecksum;
        uint8_t byLength;
        uint8_t byMajorVersion;
        uint8_t byMinorVersion;
        uint16_t wMaxStructureSize;
        uint8_t byEntryPointRevision;
        uint8_t byFormattedArea[5];
        char sIntermediateAnchor[5]; // "_DMI_"
        uint8_t byIntermediateChecksum;
        uint16_t wSTLength;      // bytes of the structure table
        uint32_t dwSTAddr;       // physical address of the structure table
        uint16_t wNumStructures; // structures in the table
        uint8_t bySMBIOSBCDRevision;
    };

    // The start of every structure. The formatted area (byLength bytes, header
    // included) is followed by its string set: NUL-terminated strings ending with
    // one more NUL, or two NULs when there are none. String fields hold 1-based
    // string numbers; 0 means no string.
    struct __attribute__((packed)) _SMBIOS_HEADER
    {
        uint8_t byType;
        uint8_t byLength;
        uint16_t wHandle;
    };

    // Type 0.
    struct __attribute__((packed)) _SMBIOS_BIOS_INFORMATION
    {
        _SMBIOS_HEADER header;
        uint8_t byVendor;
        uint8_t byBIOSVersion; // the ROM name
        uint16_t wBIOSStartingAddressSegment;
        uint8_t byReleaseDate; // the ROM date
        uint8_t byROMSize;
        uint8_t byCharacteristics[8];
    };

    // Type 1.
    struct __attribute__((packed)) _SMBIOS_SYSTEM_INFORMATION
    {
        _SMBIOS_HEADER header;
        uint8_t byManufacturer;
        uint8_t byProductName;
        uint8_t byVersion;
        uint8_t bySerialNumber;
    };

    // Reads physical memory through CSystem.
    CSMBIOS();
    // Reads physical memory through pfnRead, handing it pContext.
    CSMBIOS(PFNREADPHYSICAL pfnRead, void* pContext);
    ~CSMBIOS();
    CSMBIOS(const CSMBIOS&) = delete;
    CSMBIOS& operator=(const CSMBIOS&) = delete;

    // 1 when an entry point was found.
    int Exists() const { return m_bExists; }
    // Strings of the first type 1 (product name) and type 0 (BIOS version and
    // release date) structure; empty when there is none.
    CStr GetProductName();
    CStr GetROMName();
    CStr GetROMDate();

private:
    // The first structure of type nType, or null.
    unsigned char* GetRecordByType(int nType);
    // String nStringNum of pRecord's string set; empty for 0 or past the last.
    CStr GetString(unsigned char* pRecord, int nStringNum);
    // The string whose number pRecord holds at nFieldOffset.
    CStr GetStringField(unsigned char* pRecord, size_t nFieldOffset);
    // Bytes of the table copy; 0 when no table is held.
    size_t TableLength() const;

    unsigned char* m_pBuffer;     // the window, then the structure table copy
    _SMBIOSEntryPoint* m_pEPS;    // the entry point found, or null
    unsigned char* m_pRecordBase; // the first structure; null when no table was read
    int m_bExists;                // 1 when the anchor was found
};

static_assert(sizeof(CSMBIOS::_SMBIOSEntryPoint) == 31, "entry point is 31 bytes");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, wSTLength) == 22, "wSTLength at 22");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, dwSTAddr) == 24, "dwSTAddr at 24");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, wNumStructures) == 28, "wNumStructures at 28");
static_assert(sizeof(CSMBIOS::_SMBIOS_HEADER) == 4, "structure header is 4 bytes");
static_assert(offsetof(CSMBIOS::_SMBIOS_BIOS_INFORMATION, byBIOSVersion) == 5, "BIOS version at 5");
static_assert(offsetof(CSMBIOS::_SMBIOS_BIOS_INFORMATION, byReleaseDate) == 8, "release date at 8");
static_assert(offsetof(CSMBIOS::_SMBIOS_SYSTEM_INFORMATION, byProductName) == 5,
              "product name at 5");

#endif
