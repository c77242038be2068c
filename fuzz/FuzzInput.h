// Layouts of the fuzz inputs: how each target cuts its bytes into the values it feeds the
// code under test. The targets read them and the seed maker writes them, from this one place.
#ifndef DVK_FUZZINPUT_H
#define DVK_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A broken invariant of the code under test: stops the run so that the fuzzer keeps the input.
#define DVK_FUZZ_CHECK(condition)                                                                  \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
            DvkFuzzFail(#condition, __FILE__, __LINE__);                                           \
    } while (0)

[[noreturn]] inline void DvkFuzzFail(const char* szCondition, const char* szFile, int nLine)
{
    fprintf(stderr, "%s:%d: invariant broken: %s\n", szFile, nLine, szCondition);
    abort();
}

// 1 when all nSize bytes at pData are zero.
inline int DvkFuzzIsZero(const char* pData, size_t nSize)
{
    static const char s_abyZero[4096] = {};
    while (nSize > 0)
    {
        size_t nPart = nSize < sizeof(s_abyZero) ? nSize : sizeof(s_abyZero);
        if (memcmp(pData, s_abyZero, nPart) != 0)
            return 0;
        pData += nPart;
        nSize -= nPart;
    }
    return 1;
}

// Reads fields off the front of a fuzz input; past its end every field reads as zero.
class CFuzzInput
{
public:
    CFuzzInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}

    uint32_t TakeLE(size_t nBytes)
    {
        uint32_t dwValue = 0;
        for (size_t i = 0; i < nBytes; i++)
        {
            if (i < m_nSize)
                dwValue |= uint32_t(m_pData[i]) << (8 * i);
        }
        Skip(nBytes);
        return dwValue;
    }
    // Up to nBytes, fewer at the end of the input.
    const uint8_t* TakeBytes(size_t nBytes, size_t& nTaken)
    {
        nTaken = nBytes < m_nSize ? nBytes : m_nSize;
        const uint8_t* pBytes = m_pData;
        Skip(nTaken);
        return pBytes;
    }
    const uint8_t* Rest() const { return m_pData; }
    size_t RestSize() const { return m_nSize; }

private:
    void Skip(size_t nBytes)
    {
        size_t nSkip = nBytes < m_nSize ? nBytes : m_nSize;
        m_pData += nSkip;
        m_nSize -= nSkip;
    }

    const uint8_t* m_pData;
    size_t m_nSize;
};

// Little-endian field of nBytes bytes appended to a seed.
inline void DvkFuzzPutLE(std::vector<uint8_t>& bytes, uint32_t dwValue, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; i++)
        bytes.push_back(uint8_t(dwValue >> (8 * i)));
}

// Decoder: 3 bytes of output capacity (little-endian, taken modulo 96 KiB + 1, so 0 to 96 KiB:
// up to three of the decoder's 32 KiB output pieces), then the compressed stream.
#define DVK_FUZZ_DECODER_CAPACITY_BYTES 3
#define DVK_FUZZ_DECODER_MAX_CAPACITY 0x18000UL

inline std::vector<uint8_t> DvkFuzzDecoderInput(unsigned long ulCapacity,
                                                const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> bytes;
    DvkFuzzPutLE(bytes, uint32_t(ulCapacity), DVK_FUZZ_DECODER_CAPACITY_BYTES);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// Configuration record: one flag byte (bit 0: the machine has a three-character ROM family,
// which follows in the next 3 bytes; otherwise the family is empty, as without SMBIOS), then
// the bytes of the record file.
#define DVK_FUZZ_CONFIG_HAS_FAMILY 0x01
#define DVK_FUZZ_CONFIG_FAMILY_LENGTH 3

inline std::vector<uint8_t> DvkFuzzConfigInput(const std::string& sFamily,
                                               const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> bytes;
    bytes.push_back(sFamily.empty() ? 0 : DVK_FUZZ_CONFIG_HAS_FAMILY);
    if (!sFamily.empty())
    {
        for (size_t i = 0; i < DVK_FUZZ_CONFIG_FAMILY_LENGTH; i++)
            bytes.push_back(i < sFamily.size() ? uint8_t(sFamily[i]) : 0);
    }
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

// SMBIOS: physical memory and the kernel's files as the reader sees them.
//   flags (1 byte): bit 0 the read of the firmware window fails, bit 1 the table reads fail,
//   bit 2 the kernel's entry point file exists, bit 3 the kernel's table file exists;
//   window offset (2 bytes) and length (2 bytes) of the window part;
//   the window part: bytes placed at that offset of the zero-filled 64 KiB window (cut at its
//   end);
//   with bit 2 only: the entry point file's length (1 byte) and its bytes;
//   the rest: the memory at every structure table's address (zero past the input's end), and
//   the kernel's table file.
#define DVK_FUZZ_SMBIOS_WINDOW_FAILS 0x01
#define DVK_FUZZ_SMBIOS_TABLE_FAILS 0x02
#define DVK_FUZZ_SMBIOS_SYSFS_ENTRY 0x04
#define DVK_FUZZ_SMBIOS_SYSFS_TABLE 0x08
#define DVK_FUZZ_SMBIOS_WINDOW_ADDRESS 0xF0000UL
#define DVK_FUZZ_SMBIOS_WINDOW_SIZE 65536UL

inline std::vector<uint8_t> DvkFuzzSmbiosInput(uint8_t byFlags, uint16_t wWindowOffset,
                                               const std::vector<uint8_t>& windowPart,
                                               const std::vector<uint8_t>& table,
                                               const std::vector<uint8_t>& sysfsEntry = {})
{
    std::vector<uint8_t> bytes;
    bytes.push_back(byFlags);
    DvkFuzzPutLE(bytes, wWindowOffset, 2);
    DvkFuzzPutLE(bytes, uint32_t(windowPart.size()), 2);
    bytes.insert(bytes.end(), windowPart.begin(), windowPart.end());
    if (byFlags & DVK_FUZZ_SMBIOS_SYSFS_ENTRY)
    {
        bytes.push_back(uint8_t(sysfsEntry.size()));
        bytes.insert(bytes.end(), sysfsEntry.begin(),
                     sysfsEntry.begin() + (sysfsEntry.size() & 0xFF));
    }
    bytes.insert(bytes.end(), table.begin(), table.end());
    return bytes;
}

// Image file: the input is the file itself. The capacity handed to UncompressFile is the first
// header's image_size (which the reader does not otherwise use) modulo 128 KiB + 1 (two
// sectors), or 64 KiB when the file is shorter than a header.
#define DVK_FUZZ_IMAGE_MAX_CAPACITY 0x20000UL
#define DVK_FUZZ_IMAGE_DEFAULT_CAPACITY 0x10000UL

// Round trip: the input is the data. Its first byte also chooses the literal mode (bit 0) and
// the dictionary size (bits 1-2: 1024, 2048, 4096, 4096) of the second, engine-level round trip.

#endif
