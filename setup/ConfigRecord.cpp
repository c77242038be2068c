// Reading and writing configuration records (layout in ConfigRecord.h).
#include "ConfigRecord.h"

#include <string.h>

#include "ByteOrder.h"

namespace
{

// A text field: the bytes of the field with the last one standing in for a
// missing NUL, so the text never runs past the field.
void ReadText(char* pField, const unsigned char* pPlain, size_t nOffset, size_t nWidth)
{
    // The whole width is copied, bytes behind the NUL included. A text that fills its field loses
    // its last character to the terminator.
    memcpy(pField, pPlain + nOffset, nWidth);
    pField[nWidth - 1] = '\0';
}

// Fields of an unscrambled record into host order.
void DecodeRecord(const unsigned char* pPlain, ROM_DEVICE_INFO* pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    // The header opens the record, so its offsets count from pPlain directly. Positions come from
    // the structures' layout, which therefore must match the record's; the numbers are
    // little-endian there and are loaded so on any host.
    pInfo->header.dwStructSize = DvkLoadLE32(pPlain + offsetof(DEVICE_INFO_HEADER, dwStructSize));
    pInfo->header.byMajorVersion = pPlain[offsetof(DEVICE_INFO_HEADER, byMajorVersion)];
    pInfo->header.byMinorVersion = pPlain[offsetof(DEVICE_INFO_HEADER, byMinorVersion)];
    memcpy(pInfo->header.abyAlignment, pPlain + offsetof(DEVICE_INFO_HEADER, abyAlignment), 2);
    pInfo->header.dwChecksum = DvkLoadLE32(pPlain + offsetof(DEVICE_INFO_HEADER, dwChecksum));
// The field's name supplies both offset and width, so the field must be a true array: with a
// pointer sizeof would give the pointer's size.
#define DVK_READ_TEXT(field)                                                                       \
    ReadText(pInfo->field, pPlain, offsetof(ROM_DEVICE_INFO, field), sizeof(pInfo->field))
#define DVK_READ_NUMBER(field) pInfo->field = DvkLoadLE32(pPlain + offsetof(ROM_DEVICE_INFO, field))
    DVK_READ_TEXT(szProductName);
    DVK_READ_TEXT(szROMName);
    DVK_READ_NUMBER(dwBaseAddress);
    DVK_READ_NUMBER(dwNumSectors);
    DVK_READ_NUMBER(dwSectorLength);
    DVK_READ_TEXT(szFileSpec);
    DVK_READ_TEXT(szFlashDriver);
    DVK_READ_TEXT(szROMDriver);
    DVK_READ_TEXT(szMinTargetROMVersion);
    DVK_READ_TEXT(szMinSourceROMVersion);
    DVK_READ_NUMBER(dwNumSectorsToSkip);
#undef DVK_READ_TEXT
#undef DVK_READ_NUMBER
}

// Host-order fields into the bytes of an unscrambled record.
void EncodeRecord(const ROM_DEVICE_INFO& info, unsigned char* pPlain)
{
    // Any byte that no field covers is written as zero, so equal input gives equal records.
    memset(pPlain, 0, DVK_CONFIG_RECORD_SIZE);
    DvkStoreLE32(pPlain + offsetof(DEVICE_INFO_HEADER, dwStructSize), info.header.dwStructSize);
    pPlain[offsetof(DEVICE_INFO_HEADER, byMajorVersion)] = info.header.byMajorVersion;
    pPlain[offsetof(DEVICE_INFO_HEADER, byMinorVersion)] = info.header.byMinorVersion;
    memcpy(pPlain + offsetof(DEVICE_INFO_HEADER, abyAlignment), info.header.abyAlignment, 2);
    DvkStoreLE32(pPlain + offsetof(DEVICE_INFO_HEADER, dwChecksum), info.header.dwChecksum);
// Copies the full array, so leftovers behind the NUL would reach the record. DvkSetConfigText
// clears them beforehand.
#define DVK_WRITE_TEXT(field)                                                                      \
    memcpy(pPlain + offsetof(ROM_DEVICE_INFO, field), info.field, sizeof(info.field))
#define DVK_WRITE_NUMBER(field) DvkStoreLE32(pPlain + offsetof(ROM_DEVICE_INFO, field), info.field)
    DVK_WRITE_TEXT(szProductName);
    DVK_WRITE_TEXT(szROMName);
    DVK_WRITE_NUMBER(dwBaseAddress);
    DVK_WRITE_NUMBER(dwNumSectors);
    DVK_WRITE_NUMBER(dwSectorLength);
    DVK_WRITE_TEXT(szFileSpec);
    DVK_WRITE_TEXT(szFlashDriver);
    DVK_WRITE_TEXT(szROMDriver);
    DVK_WRITE_TEXT(szMinTargetROMVersion);
    DVK_WRITE_TEXT(szMinSourceROMVersion);
    DVK_WRITE_NUMBER(dwNumSectorsToSkip);
#undef DVK_WRITE_TEXT
#undef DVK_WRITE_NUMBER
}

} // namespace

uint8_t DvkConfigScrambleKey(size_t n)
{
    // The cast keeps the low byte: n = 0 gives 0x5B, n = 1 gives 0xF8, and n = 2 gives 0x195, cut
    // to 0x95. The sequence repeats every 256 bytes.
    return uint8_t(0x5B + 0x9D * n);
}

void DvkScrambleConfigRecord(unsigned char* pRecord)
{
    // XOR undoes itself, so the same call scrambles and unscrambles. It covers the fixed record
    // only; the skip list behind it stays plain.
    for (size_t n = 0; n < DVK_CONFIG_RECORD_SIZE; n++)
        pRecord[n] ^= DvkConfigScrambleKey(n);
}

uint32_t DvkConfigChecksum(const unsigned char* pPlainRecord, const uint32_t* pSkip, size_t nSkip)
{
    uint32_t dwSum = 0;
    // Each byte is widened to 32 bits before the mask is applied, and the sum wraps at 32 bits.
    // Bytes before the start offset do not count.
    for (size_t n = DVK_CONFIG_CHECKSUM_START; n < DVK_CONFIG_RECORD_SIZE; n++)
        dwSum += uint32_t(pPlainRecord[n]) ^ DVK_CONFIG_CHECKSUM_MASK;
    // Skip entries count as whole 32-bit values in host order, not byte by byte.
    for (size_t i = 0; i < nSkip; i++)
        dwSum += pSkip[i] ^ DVK_CONFIG_CHECKSUM_MASK;
    return dwSum;
}

// Needs only the fixed part of the record, so a caller can learn how many entries should follow
// before it has them. Any doubt about the record gives 0.
uint32_t DvkConfigSkipCount(const unsigned char* pData, size_t nSize)
{
    if (pData == nullptr || nSize < DVK_CONFIG_RECORD_SIZE)
        return 0;
    unsigned char abyPlain[DVK_CONFIG_RECORD_SIZE];
    memcpy(abyPlain, pData, sizeof(abyPlain));
    DvkScrambleConfigRecord(abyPlain);
    if (DvkLoadLE32(abyPlain + offsetof(DEVICE_INFO_HEADER, dwStructSize)) !=
        DVK_CONFIG_RECORD_SIZE)
        return 0;
    // The count is a signed number: zero or less announces no entries.
    int32_t nCount = int32_t(DvkLoadLE32(abyPlain + offsetof(ROM_DEVICE_INFO, dwNumSectorsToSkip)));
    // A stored 0xFFFFFFFF, for example, reads as -1 and gives 0.
    if (nCount <= 0 || nCount > DVK_CONFIG_MAX_SKIP_ENTRIES)
        return 0;
    return uint32_t(nCount);
}

int DvkParseConfigRecord(const unsigned char* pData, size_t nSize, DVK_CONFIG_RECORD* pRecord)
{
    // Everything is reset first, so a reused record keeps no old entries. On failures found after
    // decoding, info stays filled and nStatus tells what was wrong.
    memset(&pRecord->info, 0, sizeof(pRecord->info));
    pRecord->skip.clear();
    pRecord->dwComputedChecksum = 0;
    pRecord->nTrailingBytes = 0;
    if (pData == nullptr || nSize < DVK_CONFIG_RECORD_SIZE)
    {
        pRecord->nStatus = DVK_CONFIG_SHORT_RECORD;
        return 0;
    }

    unsigned char abyPlain[DVK_CONFIG_RECORD_SIZE];
    memcpy(abyPlain, pData, sizeof(abyPlain));
    DvkScrambleConfigRecord(abyPlain);
    DecodeRecord(abyPlain, &pRecord->info);
    // Checked before any other field is used: with a wrong size the remaining bytes cannot be
    // taken for a record.
    if (pRecord->info.header.dwStructSize != DVK_CONFIG_RECORD_SIZE)
    {
        pRecord->nStatus = DVK_CONFIG_BAD_STRUCT_SIZE;
        return 0;
    }
    // Compared as signed, so a negative count passes here and is later treated as an empty list.
    if (int32_t(pRecord->info.dwNumSectorsToSkip) > DVK_CONFIG_MAX_SKIP_ENTRIES)
    {
        pRecord->nStatus = DVK_CONFIG_TOO_MANY_SKIP;
        return 0;
    }

    uint32_t nAnnounced = DvkConfigSkipCount(pData, nSize);
    // The size check above keeps this subtraction from wrapping. With a 476-byte record, 487 bytes
    // of data and 3 entries announced, 11 bytes are left: 2 whole entries are read, 3 bytes trail,
    // and the status becomes a short skip list.
    size_t nAvailable = (nSize - DVK_CONFIG_RECORD_SIZE) / 4;
    size_t nPresent = nAvailable < nAnnounced ? nAvailable : nAnnounced;
    const unsigned char* pList = pData + DVK_CONFIG_RECORD_SIZE;
    pRecord->skip.reserve(nPresent);
    for (size_t i = 0; i < nPresent; i++)
        pRecord->skip.push_back(DvkLoadLE32(pList + 4 * i));
    pRecord->nTrailingBytes = nSize - DVK_CONFIG_RECORD_SIZE - 4 * nPresent;
    // Computed even when the list is short, over the entries present, so the caller can still see
    // the value.
    pRecord->dwComputedChecksum =
        DvkConfigChecksum(abyPlain, pRecord->skip.data(), pRecord->skip.size());
    // Tested before the checksum, because missing entries normally upset the sum too and this
    // status names the cause.
    if (nPresent < nAnnounced)
    {
        pRecord->nStatus = DVK_CONFIG_SHORT_SKIP_LIST;
        return 0;
    }
    if (pRecord->dwComputedChecksum != pRecord->info.header.dwChecksum)
    {
        pRecord->nStatus = DVK_CONFIG_BAD_CHECKSUM;
        return 0;
    }
    pRecord->nStatus = DVK_CONFIG_OK;
    return 1;
}

void DvkInitConfigRecord(ROM_DEVICE_INFO* pInfo)
{
    // Leaves the texts and the skip count empty. The checksum stays 0 until DvkBuildConfigRecord
    // computes it.
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->header.dwStructSize = DVK_CONFIG_RECORD_SIZE;
    pInfo->header.byMajorVersion = DVK_CONFIG_MAJOR_VERSION;
    pInfo->header.byMinorVersion = DVK_CONFIG_MINOR_VERSION;
    pInfo->dwBaseAddress = DVK_CONFIG_DEFAULT_BASE;
    pInfo->dwNumSectors = DVK_CONFIG_DEFAULT_SECTORS;
    pInfo->dwSectorLength = DVK_CONFIG_DEFAULT_SECTOR_LENGTH;
}

int DvkSetConfigText(char* pField, size_t nWidth, const char* szText)
{
    if (szText == nullptr)
        szText = "";
    size_t nLength = strlen(szText);
    // The NUL has to fit as well: a field of 16 takes at most 15 characters. A longer text is
    // refused whole and the field keeps its old contents.
    if (nLength + 1 > nWidth)
        return 0;
    // Clears the tail, since the whole field goes into the record. szText must not point into
    // pField, as it would be wiped before the copy.
    memset(pField, 0, nWidth);
    memcpy(pField, szText, nLength + 1);
    return 1;
}

std::vector<unsigned char> DvkBuildConfigRecord(const ROM_DEVICE_INFO& info, const uint32_t* pSkip,
                                                size_t nSkip)
{
    // dwNumSectorsToSkip is written as info holds it, so the caller must have set it to nSkip for
    // the record to parse back.
    std::vector<unsigned char> data(DVK_CONFIG_RECORD_SIZE + 4 * nSkip);
    EncodeRecord(info, data.data());
    // The sum is taken over the plain bytes, so it has to come after encoding and before
    // scrambling. It replaces whatever checksum info carried.
    DvkStoreLE32(data.data() + offsetof(DEVICE_INFO_HEADER, dwChecksum),
                 DvkConfigChecksum(data.data(), pSkip, nSkip));
    DvkScrambleConfigRecord(data.data());
    for (size_t i = 0; i < nSkip; i++)
        DvkStoreLE32(data.data() + DVK_CONFIG_RECORD_SIZE + 4 * i, pSkip[i]);
    return data;
}

int DvkIsConfigFamily(const char* szFamily)
{
    if (szFamily == nullptr)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szFamily); *p; p++)
    {
        // The family becomes part of a file name, so a slash, which would lead to another
        // directory, is refused with control and non-ASCII bytes. Reading as unsigned char makes
        // bytes from 0x80 up fail the upper limit. An empty family passes.
        if (*p < 0x20 || *p > 0x7E || *p == '/')
            return 0;
    }
    return 1;
}

std::string DvkConfigFileName(const char* szFamily)
{
    // Does not check the family, which is DvkIsConfigFamily's task; null is treated as an empty
    // one.
    return std::string(DVK_CONFIG_FILE_PREFIX) + (szFamily ? szFamily : "") +
           DVK_CONFIG_FILE_SUFFIX;
}

const char* DvkConfigStatusText(DVK_CONFIG_STATUS nStatus)
{
    // Without a default label a compiler can warn when a new status lacks its text. The sizes in
    // the texts are typed out and must follow the constants.
    switch (nStatus)
    {
    case DVK_CONFIG_OK:
        return "record sound";
    case DVK_CONFIG_SHORT_RECORD:
        return "fewer than 476 bytes";
    case DVK_CONFIG_BAD_STRUCT_SIZE:
        return "dwStructSize is not 476 (wrong scramble key or not a record)";
    case DVK_CONFIG_TOO_MANY_SKIP:
        return "the skip list announces more than 1048576 entries";
    case DVK_CONFIG_SHORT_SKIP_LIST:
        return "the skip list holds fewer entries than announced";
    case DVK_CONFIG_BAD_CHECKSUM:
        return "checksum mismatch";
    }
    return "unknown status";
}
