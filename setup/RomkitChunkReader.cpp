#include "RomkitChunkReader.h"

#include "FileIo.h"
#include "dcl.h"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The decompressor hands its output over in pieces (32 KiB and one copy at most), and the
// adapter drops a piece that would not fit rather than cut it. A chunk buffer this much
// larger than the chunk limit therefore always receives the piece that crosses the limit,
// so a chunk that decompresses to more than the limit shows a longer result instead of
// passing as a shorter one.
const unsigned long DECODE_SLACK = 0x10000UL;

void GetFieldText(const char* pField, unsigned long ulWidth, CStr& sText)
{
    char szText[64];
    unsigned long ulLength = 0;
    while (ulLength < ulWidth && pField[ulLength] != '\0')
    {
        szText[ulLength] = pField[ulLength];
        ulLength++;
    }
    szText[ulLength] = '\0';
    sText = szText;
}

} // namespace

CRomkitChunkReader::CRomkitChunkReader()
    : m_nFile(-1), m_pMemory(nullptr), m_nMemoryLength(0), m_nMemoryPos(0), m_ulNextOffset(0),
      m_ulOffset(0), m_header(), m_pStored(nullptr), m_ulStoredSize(0), m_pChunkImage(nullptr)
{
}

// Opens an image file for reading. Only a regular file is an image: the name
// search returns any entry that fits the pattern, and opening a FIFO or a
// device in its place must not block or read a device. -1 on failure.
static int OpenImageFile(const char* szFileName)
{
    int nFile = open(szFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFile < 0)
        return -1;
    struct stat st;
    if (fstat(nFile, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFile);
        return -1;
    }
    return nFile;
}

CRomkitChunkReader::~CRomkitChunkReader()
{
    Close();
}

int CRomkitChunkReader::Open(const char* szFileName)
{
    Close();
    if (szFileName == nullptr)
        return 0;
    int nFile = OpenImageFile(szFileName);
    if (nFile < 0)
        return 0;
    return OpenFile(nFile);
}

int CRomkitChunkReader::OpenFile(int nFile)
{
    Close();
    if (nFile < 0)
        return 0;
    struct stat st;
    if (fstat(nFile, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFile);
        return 0;
    }
    m_nFile = nFile;
    m_pStored = new (std::nothrow) char[ROMKIT_MAX_CHUNK_SIZE];
    m_pChunkImage = new (std::nothrow) char[CHUNK_IMAGE_CAPACITY];
    if (m_pStored == nullptr || m_pChunkImage == nullptr)
    {
        Close();
        return 0;
    }
    return 1;
}

int CRomkitChunkReader::OpenMemory(const unsigned char* pData, size_t nLength)
{
    Close();
    if (pData == nullptr && nLength > 0)
        return 0;
    static const unsigned char EMPTY = 0;
    m_pMemory = pData != nullptr ? pData : &EMPTY;
    m_nMemoryLength = nLength;
    m_nMemoryPos = 0;
    m_pStored = new (std::nothrow) char[ROMKIT_MAX_CHUNK_SIZE];
    m_pChunkImage = new (std::nothrow) char[CHUNK_IMAGE_CAPACITY];
    if (m_pStored == nullptr || m_pChunkImage == nullptr)
    {
        Close();
        return 0;
    }
    return 1;
}

size_t CRomkitChunkReader::ReadNext(void* pBuffer, size_t nSize, int& nErrno)
{
    nErrno = 0;
    if (m_pMemory == nullptr)
        return DvkReadAll(m_nFile, pBuffer, nSize, &nErrno);
    const size_t nLeft = m_nMemoryLength - m_nMemoryPos;
    const size_t nCopy = nSize < nLeft ? nSize : nLeft;
    if (nCopy > 0)
        std::memcpy(pBuffer, m_pMemory + m_nMemoryPos, nCopy);
    m_nMemoryPos += nCopy;
    return nCopy;
}

void CRomkitChunkReader::Close()
{
    if (m_nFile >= 0)
        close(m_nFile);
    m_nFile = -1;
    m_pMemory = nullptr;
    m_nMemoryLength = 0;
    m_nMemoryPos = 0;
    delete[] m_pStored;
    m_pStored = nullptr;
    delete[] m_pChunkImage;
    m_pChunkImage = nullptr;
    m_ulNextOffset = 0;
    m_ulOffset = 0;
    m_ulStoredSize = 0;
    std::memset(&m_header, 0, sizeof(m_header));
}

int CRomkitChunkReader::ReadChunk()
{
    if (m_nFile < 0 && m_pMemory == nullptr)
        return ROMKIT_CHUNK_NOT_OPEN;
    m_ulStoredSize = 0;
    m_ulOffset = m_ulNextOffset;

    int nErrno = 0;
    size_t nRead = ReadNext(&m_header, sizeof(m_header), nErrno);
    if (nErrno != 0)
        return ROMKIT_CHUNK_READ_ERROR;
    if (nRead == 0)
        return ROMKIT_CHUNK_END;
    if (nRead < sizeof(m_header))
        return ROMKIT_CHUNK_SHORT_HEADER;

    unsigned long ulSize = m_header.iteration_size;
    if (ulSize > ROMKIT_MAX_CHUNK_SIZE)
        return ROMKIT_CHUNK_TOO_LONG;
    nRead = ReadNext(m_pStored, ulSize, nErrno);
    if (nErrno != 0)
        return ROMKIT_CHUNK_READ_ERROR;
    if (nRead < ulSize)
        return ROMKIT_CHUNK_SHORT_DATA;

    m_ulStoredSize = ulSize;
    m_ulNextOffset = m_ulOffset + sizeof(m_header) + ulSize;
    return ROMKIT_CHUNK_READ;
}

int CRomkitChunkReader::IsChecksumValid() const
{
    if (m_pStored == nullptr)
        return 0;
    return Crc32(m_pStored, m_ulStoredSize) == m_header.compressed_checksum ? 1 : 0;
}

int CRomkitChunkReader::DecodeChunk(CZipFile& zip, const char*& pData, unsigned long& ulSize)
{
    pData = nullptr;
    ulSize = 0;
    if (m_pStored == nullptr)
        return 0;
    return DecodeStored(zip, m_header, m_pStored, m_ulStoredSize, m_pChunkImage, pData, ulSize);
}

const unsigned long CRomkitChunkReader::CHUNK_IMAGE_CAPACITY =
    ROMKIT_MAX_CHUNK_IMAGE_SIZE + DECODE_SLACK;

int CRomkitChunkReader::DecodeStored(CZipFile& zip, const ROM_HEADER& header, char* pStored,
                                     unsigned long ulStored, char* pImage, const char*& pData,
                                     unsigned long& ulSize)
{
    pData = nullptr;
    ulSize = 0;
    if (pStored == nullptr)
        return 0;
    if (header.compression_method != ROMKIT_METHOD_COMPRESSED)
    {
        pData = pStored;
        ulSize = ulStored;
        return 1;
    }
    // Only the chunk's own bytes are taken: the room beyond them need not be cleared.
    unsigned long ulImageSize = CHUNK_IMAGE_CAPACITY;
    if (pImage == nullptr || !zip.UncompressPrefix(pStored, ulStored, pImage, ulImageSize))
        return 0;
    if (ulImageSize > ROMKIT_MAX_CHUNK_IMAGE_SIZE)
        return 0;
    pData = pImage;
    ulSize = ulImageSize;
    return 1;
}

int CRomkitChunkReader::ReadFirstHeader(const char* szFileName, ROM_HEADER& header)
{
    if (szFileName == nullptr)
        return 0;
    int nFile = OpenImageFile(szFileName);
    if (nFile < 0)
        return 0;
    size_t nRead = DvkReadAll(nFile, &header, sizeof(header));
    close(nFile);
    return nRead == sizeof(header) ? 1 : 0;
}

int CRomkitChunkReader::ReadFirstHeader(const unsigned char* pData, size_t nLength,
                                        ROM_HEADER& header)
{
    if (pData == nullptr || nLength < sizeof(header))
        return 0;
    std::memcpy(&header, pData, sizeof(header));
    return 1;
}

void CRomkitChunkReader::GetProductId(const ROM_HEADER& header, CStr& sText)
{
    GetFieldText(header.product_id, sizeof(header.product_id), sText);
}

void CRomkitChunkReader::GetRevision(const ROM_HEADER& header, CStr& sText)
{
    GetFieldText(header.rom_revision, sizeof(header.rom_revision), sText);
}

unsigned int CRomkitChunkReader::Crc32(const char* pData, unsigned long ulSize)
{
    // The engine updates a register preset to all ones; the checksum is its complement.
    unsigned int nCrc = 0xFFFFFFFFu;
    unsigned long ulDone = 0;
    while (ulDone < ulSize)
    {
        unsigned long ulPiece = ulSize - ulDone;
        if (ulPiece > 0x40000000UL)
            ulPiece = 0x40000000UL;
        unsigned int nPiece = static_cast<unsigned int>(ulPiece);
        nCrc = dcl::crc32(pData + ulDone, &nPiece, &nCrc);
        ulDone += ulPiece;
    }
    return ~nCrc;
}
