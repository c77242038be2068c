// CSMBIOS: the SMBIOS structure table of the machine and the three strings the system
// takes from it. The constructor looks for the table in three places, in this order, and
// the first whose table holds a BIOS information structure (type 0) answers:
//   1. a 32-bit "_SM_" entry point in the firmware window 0xF0000..0xFFFFF (legacy BIOS);
//   2. a 64-bit "_SM3_" entry point (SMBIOS 3.0) in the same window;
//   3. the kernel's copy of the firmware's entry point and table, the files
//      /sys/firmware/dmi/tables/smbios_entry_point and DMI (UEFI firmware, which leaves
//      nothing in the window; Linux 4.2 and later).
// When none of them holds a type 0 structure, the first place where an entry point was
// found answers (with empty strings for what its table lacks). The getters answer from
// the copy of the table. Firmware data is not trusted: every walk stays inside the copy,
// and a malformed table gives empty strings.
#ifndef DVK_SMBIOS_H
#define DVK_SMBIOS_H

#include "SMBIOSTable.h"
#include "Str.h"

#include <cstddef>
#include <cstdint>

// Reads nBufSize bytes of physical memory at dwAddress into pBuffer; 1 on
// success, 0 on failure. The default source is CSystem::ReadPhysicalMemory;
// tests and fuzzers hand in their own.
typedef int (*PFNREADPHYSICAL)(void* pContext, unsigned long dwAddress, unsigned char* pBuffer,
                               int nBufSize);
// Reads at most nBufSize bytes from the start of the file szPath into pBuffer: the number
// of bytes read (fewer when the file is shorter), or -1 when the file cannot be opened or
// read. The default source reads the file; tests and fuzzers hand in their own.
typedef int (*PFNREADFILE)(void* pContext, const char* szPath, unsigned char* pBuffer,
                           int nBufSize);

class CSMBIOS
{
public:
    // What GetSource() names: where the table that answers was found.
    static constexpr const char* SOURCE_NONE = "none";                // no entry point anywhere
    static constexpr const char* SOURCE_ENTRY_32 = "smbios-entry-32"; // "_SM_" in the window
    static constexpr const char* SOURCE_ENTRY_64 = "smbios-entry-64"; // "_SM3_" in the window
    static constexpr const char* SOURCE_SYSFS = "sysfs";              // the kernel's two files

    // The kernel's export of the firmware's entry point (either kind) and table.
    static constexpr const char* SYSFS_ENTRY_POINT_PATH =
        "/sys/firmware/dmi/tables/smbios_entry_point";
    static constexpr const char* SYSFS_TABLE_PATH = "/sys/firmware/dmi/tables/DMI";

    // Physical memory is read below 4 GiB only: a table that reaches past it is absent.
    static constexpr unsigned long long MAPPABLE_END = 0x100000000ULL;
    // At most this much of a table behind a 64-bit entry point is copied (its maximum
    // size is a 32-bit field); the structures beyond are not seen.
    static constexpr unsigned long MAX_TABLE_COPY = 0x100000UL;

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

    // The 64-bit entry point of SMBIOS 3.0. Taken only when byLength is 24 to 32 and the
    // byLength bytes from the anchor on sum to 0. Its table has no structure count: it
    // ends at dwSTMaxSize bytes or at the first type 127 structure.
    struct __attribute__((packed)) _SMBIOS3EntryPoint
    {
        char sAnchorString[5]; // "_SM3_"
        uint8_t byChecksum;
        uint8_t byLength; // 24
        uint8_t byMajorVersion;
        uint8_t byMinorVersion;
        uint8_t byDocRev;
        uint8_t byEntryPointRevision;
        uint8_t byReserved;
        uint32_t dwSTMaxSize; // most bytes the structure table may take
        uint64_t qwSTAddr;    // physical address of the structure table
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

    // Reads physical memory through CSystem and the kernel's files from /sys.
    CSMBIOS();
    // Reads physical memory through pfnRead, handing it pContext; no kernel files.
    CSMBIOS(PFNREADPHYSICAL pfnRead, void* pContext);
    // Reads physical memory through pfnRead and files through pfnReadFile (null: none),
    // handing both pContext.
    CSMBIOS(PFNREADPHYSICAL pfnRead, PFNREADFILE pfnReadFile, void* pContext);
    CSMBIOS(const CSMBIOS&) = delete;
    CSMBIOS& operator=(const CSMBIOS&) = delete;

    // 1 when an entry point was found.
    int Exists() const { return m_bExists; }
    // One of the SOURCE_ texts: where the table that answers was found.
    const char* GetSource() const { return m_szSource; }
    // Strings of the first type 1 (product name) and type 0 (BIOS version and
    // release date) structure; empty when there is none.
    CStr GetProductName();
    CStr GetROMName();
    CStr GetROMDate();

private:
    CSMBIOSTable m_table;   // the table that answers; none when no table was read
    int m_bExists;          // 1 when an entry point was found
    const char* m_szSource; // one of the SOURCE_ texts
};

static_assert(sizeof(CSMBIOS::_SMBIOSEntryPoint) == 31, "entry point is 31 bytes");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, wSTLength) == 22, "wSTLength at 22");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, dwSTAddr) == 24, "dwSTAddr at 24");
static_assert(offsetof(CSMBIOS::_SMBIOSEntryPoint, wNumStructures) == 28, "wNumStructures at 28");
static_assert(sizeof(CSMBIOS::_SMBIOS3EntryPoint) == 24, "64-bit entry point is 24 bytes");
static_assert(offsetof(CSMBIOS::_SMBIOS3EntryPoint, byChecksum) == 5, "checksum at 5");
static_assert(offsetof(CSMBIOS::_SMBIOS3EntryPoint, byLength) == 6, "entry point length at 6");
static_assert(offsetof(CSMBIOS::_SMBIOS3EntryPoint, dwSTMaxSize) == 12, "dwSTMaxSize at 12");
static_assert(offsetof(CSMBIOS::_SMBIOS3EntryPoint, qwSTAddr) == 16, "qwSTAddr at 16");
static_assert(sizeof(CSMBIOS::_SMBIOS_HEADER) == 4, "structure header is 4 bytes");
static_assert(offsetof(CSMBIOS::_SMBIOS_BIOS_INFORMATION, byBIOSVersion) == 5, "BIOS version at 5");
static_assert(offsetof(CSMBIOS::_SMBIOS_BIOS_INFORMATION, byReleaseDate) == 8, "release date at 8");
static_assert(offsetof(CSMBIOS::_SMBIOS_SYSTEM_INFORMATION, byProductName) == 5,
              "product name at 5");

#endif
