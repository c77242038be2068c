/*
 * Loads a firmware image into memory and answers questions about it from there. Take picks the
 * path, fills m_data and records the outcome as a state with a problem text; the later calls work
 * from these members. Uncompress and KeepDecompressed need a whole take and m_data still filled,
 * so they come before ReleaseBytes. Digests and the kept decompression are mutable, which lets
 * const calls store them for later ones.
 */
#include "HeldImage.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "ChunkPipeline.h"
#include "FileIo.h"
#include "ImageSearch.h"
#include "MinisignSignature.h"
#include "RomkitChunkReader.h"

CHeldImage::CHeldImage()
    : m_nState(DVK_HELD_NOT_TAKEN), m_bFromOption(0), m_bSearched(0), m_bWhole(0), m_bHeader(0),
      m_st(), m_header(), m_bSignatureRead(0)
{
}

unsigned long long CHeldImage::SizeLimit(unsigned long long ullRomSize)
{
    // A ROM of 524288 bytes gives a limit of 2097152.
    return 2 * ullRomSize + 1024ULL * 1024ULL;
}

int CHeldImage::Take(const char* szDirectory, const char* szPattern, const char* szImageFile,
                     unsigned long long ullRomSize, int bWhole)
{
    *this = CHeldImage();
    m_bWhole = bWhole ? 1 : 0;
    m_bFromOption = szImageFile != nullptr && szImageFile[0] != '\0';
    if (m_bFromOption)
    {
        m_sFile = szImageFile;
        m_sName = szImageFile;
    }
    else
    {
        CStr sName;
        const int nFound = DvkFindImage(szDirectory, szPattern, sName, &m_names);
        // An unreadable directory and one without a match both end as DVK_HELD_NO_FILE; only this
        // flag and the problem text tell them apart.
        m_bSearched = nFound != DVK_IMAGE_UNREADABLE;
        // The order alphasort gives them (byte order in the C locale the programs run in).
        std::sort(m_names.begin(), m_names.end(),
                  [](const std::string& a, const std::string& b)
                  { return strcoll(a.c_str(), b.c_str()) < 0; });
        if (nFound != DVK_IMAGE_FOUND)
        {
            m_sProblem =
                m_bSearched ? "no name fits the pattern" : "the data directory cannot be read";
            m_nState = DVK_HELD_NO_FILE;
            return m_nState;
        }
        m_sName = static_cast<const char*>(sName);
        m_sFile = std::string(szDirectory) + "/" + m_sName;
    }

    // Never waits on a FIFO, never reads a device: a regular file only.
    const int nFile = open(m_sFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFile < 0)
    {
        m_sProblem = std::string("cannot be opened: ") + strerror(errno);
        m_nState = DVK_HELD_UNREADABLE;
        return m_nState;
    }
    // fstat looks at the opened descriptor, so the type checked belongs to the file that is read,
    // even if the name is replaced meanwhile.
    if (fstat(nFile, &m_st) != 0 || !S_ISREG(m_st.st_mode))
    {
        m_sProblem = "not a regular file";
        close(nFile);
        m_nState = DVK_HELD_UNREADABLE;
        return m_nState;
    }
    // One byte beyond the bound shows a file that is longer (or grew while it was read).
    const unsigned long long ullLimit = SizeLimit(ullRomSize);
    const size_t nWant = m_bWhole ? static_cast<size_t>(ullLimit) + 1 : sizeof(ROM_HEADER);
    // One byte more than the reported size: a 1000-byte file gets a 1001-byte buffer, which stays
    // unfilled unless the file grew, so the loop below is normally not entered. A header query is
    // capped at sizeof(ROM_HEADER).
    size_t nStart = static_cast<unsigned long long>(m_st.st_size) < ullLimit
                        ? static_cast<size_t>(m_st.st_size) + 1
                        : nWant;
    if (nStart > nWant)
        nStart = nWant;
    m_data.resize(nStart);
    int nErrno = 0;
    size_t nHave = DvkReadAll(nFile, m_data.data(), m_data.size(), &nErrno);
    // A file that grew after fstat is read on up to the bound.
    while (nErrno == 0 && nHave == m_data.size() && m_data.size() < nWant)
    {
        m_data.resize(std::min(nWant, m_data.size() * 2));
        nHave += DvkReadAll(nFile, m_data.data() + nHave, m_data.size() - nHave, &nErrno);
    }
    close(nFile);
    m_data.resize(nHave);
    // Parsed before the error checks, so that a file that failed part way or is too long can still
    // show its header.
    m_bHeader = CRomkitChunkReader::ReadFirstHeader(m_data.data(), m_data.size(), m_header);
    if (nErrno != 0)
    {
        m_sProblem = std::string("cannot be read: ") + strerror(nErrno);
        m_nState = DVK_HELD_UNREADABLE;
        return m_nState;
    }
    if (m_bWhole && m_data.size() > ullLimit)
    {
        m_sProblem =
            "longer than " + std::to_string(ullLimit) + " bytes, twice the ROM's size and 1 MiB";
        // The header stays for the reports; the rest goes.
        m_data.resize(m_bHeader ? sizeof(ROM_HEADER) : 0);
        // resize alone keeps the capacity, which here is more than the whole limit.
        m_data.shrink_to_fit();
        m_nState = DVK_HELD_TOO_LARGE;
        return m_nState;
    }
    m_nState = DVK_HELD_WHOLE;
    return m_nState;
}

void CHeldImage::ReadSignature()
{
    // A file that was chosen but could not be opened still has its path, so its signature is read
    // too. The flag is set whatever the reading found, and only a new Take clears it.
    if (m_sFile.empty() || m_bSignatureRead)
        return;
    const std::string sSignatureFile = m_sFile + MINISIGN_SIGNATURE_SUFFIX;
    CImageSignature::ReadSignatureFile(sSignatureFile.c_str(), m_signatureFile);
    m_bSignatureRead = 1;
}

int CHeldImage::GetDate(CStr& sDate) const
{
    sDate.Empty();
    if (!m_bHeader)
        return 0;
    return CRomkitFile::GetHeaderDate(m_header, sDate);
}

int CHeldImage::IsCompatible(const CStr& sROMName) const
{
    return m_bHeader ? CRomkitFile::IsHeaderCompatible(m_header, sROMName) : 0;
}

int CHeldImage::Uncompress(char* pOutBuffer, unsigned long& ulSize) const
{
    // A header query also ends as DVK_HELD_WHOLE, so the state alone does not prove that all the
    // bytes are here.
    if (m_nState != DVK_HELD_WHOLE || !m_bWhole)
    {
        ulSize = 0;
        return 0;
    }
    // Whoever decompresses the held bytes names them by the file's digest and the image's:
    // the file is hashed on one thread while the other decompresses and hashes the image.
    const int bHashFile = m_sFileSha256.empty() && !m_data.empty();
    int bDone = 0;
    int bUncompressed = 0;
    // bUncompressed says that the attempt was made, bDone that it succeeded; a failed
    // decompression is therefore not repeated after the pipeline.
    auto uncompress = [&]()
    {
        CRomkitFile image;
        bDone = image.UncompressData(m_data.data(), m_data.size(), pOutBuffer, ulSize);
        bUncompressed = 1;
        if (bDone)
        {
            m_bImageSha256 = CSha256::Digest(pOutBuffer, ulSize, m_abyImageSha256);
            m_ulImageSha256Size = ulSize;
        }
    };
    if (bHashFile)
    {
        // Item 0 hashes the file, item 1 decompresses.
        CChunkPipeline pipeline(2);
        unsigned long ulFilled = 0;
        // The first call announces another item and the second ends the input, which makes two
        // items.
        auto fill = [&](unsigned)
        {
            ulFilled++;
            return ulFilled == 1 ? CChunkPipeline::FILLED_MORE : CChunkPipeline::FILLED_LAST;
        };
        // Both items only read m_data and write different members, so they can run at the same
        // time; new shared state here would need a lock.
        auto work = [&](unsigned nSlot, unsigned)
        {
            if (nSlot == 0)
                GetFileSha256();
            else
                uncompress();
        };
        // Nothing is left to collect, since the results already lie in members and captured
        // variables.
        auto take = [](unsigned) { return 1; };
        pipeline.Run(fill, work, take);
    }
    // Without a second item, or when the work could not be done on its thread.
    if (!bUncompressed)
        uncompress();
    return bDone;
}

const std::string& CHeldImage::GetFileSha256() const
{
    // An empty string means not computed yet, so the kept digest is returned even after the bytes
    // are gone.
    if (m_sFileSha256.empty() && !m_data.empty())
    {
        CSha256 sha;
        sha.Update(m_data.data(), m_data.size());
        m_sFileSha256 = sha.Finish();
    }
    return m_sFileSha256;
}

int CHeldImage::GetImageSha256(const unsigned char* pImage, unsigned long ulSize,
                               unsigned char abyDigest[DVK_SHA256_BYTES]) const
{
    // Only the size is compared, not the content: pImage must be what the held file decompresses
    // to, or the digest kept for that size is returned for other bytes.
    if (!m_bImageSha256 || m_ulImageSha256Size != ulSize)
    {
        m_bImageSha256 = CSha256::Digest(pImage, ulSize, m_abyImageSha256);
        m_ulImageSha256Size = ulSize;
    }
    // Copied even when hashing failed, so the caller must go by the return value before using
    // abyDigest.
    memcpy(abyDigest, m_abyImageSha256, DVK_SHA256_BYTES);
    return m_bImageSha256;
}

void CHeldImage::ReleaseBytes()
{
    // Swapping with a temporary frees the memory, whereas clear would keep the capacity.
    std::vector<unsigned char>().swap(m_data);
}

void CHeldImage::KeepDecompressed(std::vector<unsigned char>& image) const
{
    if (m_nState == DVK_HELD_WHOLE && m_bWhole && !m_data.empty() && !image.empty())
        m_decompressed.swap(image);
    // After the swap image holds the previously kept decompression, otherwise still its own bytes;
    // both are freed here.
    std::vector<unsigned char>().swap(image);
}

int CHeldImage::TakeDecompressed(std::vector<unsigned char>& image)
{
    // Emptied first, so that the swap leaves m_decompressed empty and a second call returns 0.
    std::vector<unsigned char>().swap(image);
    image.swap(m_decompressed);
    return !image.empty();
}
