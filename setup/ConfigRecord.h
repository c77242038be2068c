// The configuration record of a ROM family: the file
// "/var/drovik/DVKSF" + family + ".CFG" that tells the system ROM object where
// the flash lies, how it is divided, which libraries drive it and which
// firmware dates may be updated.
//
// File layout: the 476-byte ROM_DEVICE_INFO, stored scrambled, immediately
// followed by the skip list, dwNumSectorsToSkip 32-bit sector numbers stored
// plain. Integers are little-endian. Text fields are 8-bit characters ended by
// a NUL within the field.
//
// Scramble: byte n of the record (n = 0..475) is stored XORed with
//     DvkConfigScrambleKey(n) = (0x5B + 0x9D * n) mod 256
// The skip list is not scrambled.
//
// Checksum: dwChecksum is the sum, modulo 2^32, of
//     (uint32_t)byte ^ DVK_CONFIG_CHECKSUM_MASK  for every plain byte at 12..475
//     entry ^ DVK_CONFIG_CHECKSUM_MASK           for every skip list entry
// The 12-byte header is not covered.
//
// This file is the one definition of the format: the system ROM object, the
// dvkcfg tool, the simulated server and the tests all read and write records
// through it.
#ifndef DVK_CONFIGRECORD_H
#define DVK_CONFIGRECORD_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The name of a family's record file in the data directory: prefix, family,
// suffix.
#define DVK_CONFIG_FILE_PREFIX "DVKSF"
#define DVK_CONFIG_FILE_SUFFIX ".CFG"

#define DVK_CONFIG_RECORD_SIZE 476
#define DVK_CONFIG_CHECKSUM_MASK 0x44564B43u // "DVKC" read as a big-endian number
#define DVK_CONFIG_CHECKSUM_START 12         // first byte the checksum covers

// Record format version written by this code; readers do not interpret it.
#define DVK_CONFIG_MAJOR_VERSION 1
#define DVK_CONFIG_MINOR_VERSION 0

// A record that announces more skip entries than this is refused before any
// entry is read: no flash has that many sectors, and reading the list of a
// file that size would exhaust memory.
#define DVK_CONFIG_MAX_SKIP_ENTRIES 0x100000

// Flash geometry of a record that does not say otherwise: the top 512 KiB
// below 4 GiB in eight 64 KiB sectors.
#define DVK_CONFIG_DEFAULT_BASE 0xFFF80000u
#define DVK_CONFIG_DEFAULT_SECTORS 8u
#define DVK_CONFIG_DEFAULT_SECTOR_LENGTH 65536u

struct DEVICE_INFO_HEADER
{
    uint32_t dwStructSize; // must be 476
    uint8_t byMajorVersion;
    uint8_t byMinorVersion;
    uint8_t abyAlignment[2];
    uint32_t dwChecksum;
};

struct ROM_DEVICE_INFO
{
    DEVICE_INFO_HEADER header;
    char szProductName[256];
    char szROMName[32]; // the ROM family the record is for
    uint32_t dwBaseAddress;
    uint32_t dwNumSectors;
    uint32_t dwSectorLength;
    char szFileSpec[32];    // image file pattern; '?' fits any character
    char szFlashDriver[32]; // loaded as "lib" + name + ".so"
    char szROMDriver[32];
    char szMinTargetROMVersion[32]; // oldest installed date allowed; empty: no limit
    char szMinSourceROMVersion[32]; // oldest image date allowed; empty: no limit
    uint32_t dwNumSectorsToSkip;
};

static_assert(sizeof(DEVICE_INFO_HEADER) == 12, "record header is 12 bytes");
static_assert(offsetof(DEVICE_INFO_HEADER, dwStructSize) == 0, "dwStructSize at 0");
static_assert(offsetof(DEVICE_INFO_HEADER, byMajorVersion) == 4, "byMajorVersion at 4");
static_assert(offsetof(DEVICE_INFO_HEADER, byMinorVersion) == 5, "byMinorVersion at 5");
static_assert(offsetof(DEVICE_INFO_HEADER, dwChecksum) == 8, "dwChecksum at 8");
static_assert(offsetof(ROM_DEVICE_INFO, szProductName) == 12, "szProductName at 12");
static_assert(offsetof(ROM_DEVICE_INFO, szROMName) == 268, "szROMName at 268");
static_assert(offsetof(ROM_DEVICE_INFO, dwBaseAddress) == 300, "dwBaseAddress at 300");
static_assert(offsetof(ROM_DEVICE_INFO, dwNumSectors) == 304, "dwNumSectors at 304");
static_assert(offsetof(ROM_DEVICE_INFO, dwSectorLength) == 308, "dwSectorLength at 308");
static_assert(offsetof(ROM_DEVICE_INFO, szFileSpec) == 312, "szFileSpec at 312");
static_assert(offsetof(ROM_DEVICE_INFO, szFlashDriver) == 344, "szFlashDriver at 344");
static_assert(offsetof(ROM_DEVICE_INFO, szROMDriver) == 376, "szROMDriver at 376");
static_assert(offsetof(ROM_DEVICE_INFO, szMinTargetROMVersion) == 408,
              "szMinTargetROMVersion at 408");
static_assert(offsetof(ROM_DEVICE_INFO, szMinSourceROMVersion) == 440,
              "szMinSourceROMVersion at 440");
static_assert(offsetof(ROM_DEVICE_INFO, dwNumSectorsToSkip) == 472, "dwNumSectorsToSkip at 472");
static_assert(sizeof(ROM_DEVICE_INFO) == DVK_CONFIG_RECORD_SIZE, "the record is 476 bytes");

// Why a record was refused, in the order the checks are made.
enum DVK_CONFIG_STATUS
{
    DVK_CONFIG_OK = 0,
    DVK_CONFIG_SHORT_RECORD,    // fewer than 476 bytes
    DVK_CONFIG_BAD_STRUCT_SIZE, // dwStructSize is not 476
    DVK_CONFIG_TOO_MANY_SKIP,   // dwNumSectorsToSkip above DVK_CONFIG_MAX_SKIP_ENTRIES
    DVK_CONFIG_SHORT_SKIP_LIST, // fewer skip entries than dwNumSectorsToSkip announces
    DVK_CONFIG_BAD_CHECKSUM,    // dwChecksum does not match record and skip list
};

// A record as read from its bytes.
struct DVK_CONFIG_RECORD
{
    DVK_CONFIG_STATUS nStatus;
    // The unscrambled fields, integers in host order. A text that fills its
    // field without a NUL is cut at the field's end: its last byte reads as
    // the NUL, so a text has at most width - 1 characters. Valid from
    // DVK_CONFIG_BAD_STRUCT_SIZE on (zero for a short record).
    ROM_DEVICE_INFO info;
    // The skip entries present, in file order, at most as many as announced
    // (a negative count, read as signed, announces none). Also filled when
    // the list is short or the checksum is wrong.
    std::vector<uint32_t> skip;
    uint32_t dwComputedChecksum; // valid from DVK_CONFIG_SHORT_SKIP_LIST on
    size_t nTrailingBytes;       // bytes after the announced skip list
};

// The key byte n of the record is XORed with.
uint8_t DvkConfigScrambleKey(size_t n);

// Scrambles or unscrambles (the same operation) the 476 bytes at pRecord.
void DvkScrambleConfigRecord(unsigned char* pRecord);

// Checksum of an unscrambled record (its bytes 12..475) and a skip list.
uint32_t DvkConfigChecksum(const unsigned char* pPlainRecord, const uint32_t* pSkip, size_t nSkip);

// Number of skip entries the record at pData announces: its count read as a
// signed number; 0 when negative, when the record is short, when its
// dwStructSize is wrong or when the count is above the limit (a reader then
// reads no list).
uint32_t DvkConfigSkipCount(const unsigned char* pData, size_t nSize);

// Reads a record file's bytes (scrambled record, then the skip list).
// Returns 1 when the record is sound (size, skip list, checksum), else 0;
// pRecord->nStatus says why. The family is not looked at.
int DvkParseConfigRecord(const unsigned char* pData, size_t nSize, DVK_CONFIG_RECORD* pRecord);

// A record of format version 1.0 with the default flash geometry, no texts
// and no skip entries.
void DvkInitConfigRecord(ROM_DEVICE_INFO* pInfo);

// Copies szText into a text field of nWidth bytes, NUL-padded. Returns 0 and
// leaves the field alone when the text and its NUL do not fit.
int DvkSetConfigText(char* pField, size_t nWidth, const char* szText);
template <size_t N> int DvkSetConfigText(char (&field)[N], const char* szText)
{
    return DvkSetConfigText(field, N, szText);
}

// The file bytes of pInfo with the nSkip entries at pSkip. Every field is
// written as it stands, dwStructSize and dwNumSectorsToSkip included, except
// dwChecksum, which is computed over the record and the entries given.
std::vector<unsigned char> DvkBuildConfigRecord(const ROM_DEVICE_INFO& info, const uint32_t* pSkip,
                                                size_t nSkip);

// 1 when szFamily may go into a record file name: no '/' and only printable
// ASCII characters (0x20..0x7E). The empty family (no SMBIOS) is allowed.
int DvkIsConfigFamily(const char* szFamily);

// "DVKSF" + family + ".CFG", the name the record of a family must carry.
std::string DvkConfigFileName(const char* szFamily);

// Short English text of a status, for reports.
const char* DvkConfigStatusText(DVK_CONFIG_STATUS nStatus);

#endif
