// CHeldImage: the firmware image as an update takes it, once. The file is chosen by one
// reading of the data directory (or is the administrator's --image), opened once (a
// regular file only) and read whole into memory with a bound; its signature file is read
// once beside it. Every check, the decompression and every line that names the image
// work on these bytes, so what is checked is what is flashed, whatever happens to the
// file afterwards.
#ifndef DVK_HELDIMAGE_H
#define DVK_HELDIMAGE_H

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ImageSignature.h"
#include "RomkitFile.h"
#include "Sha256.h"
#include "Str.h"

// What a take came to.
#define DVK_HELD_NOT_TAKEN 0  // not taken yet
#define DVK_HELD_WHOLE 1      // the file is held: all of it, or its header for a query
#define DVK_HELD_NO_FILE 2    // no name fits the pattern, or the directory cannot be read
#define DVK_HELD_UNREADABLE 3 // it cannot be opened or read, or is no regular file
#define DVK_HELD_TOO_LARGE 4  // longer than the bound; only its beginning is held

class CHeldImage
{
public:
    CHeldImage();

    // The longest image file taken: twice the ROM's size and 1 MiB more. A compressed
    // chunk may be longer than the bytes it gives, so the format allows no tighter bound.
    static unsigned long long SizeLimit(unsigned long long ullRomSize);

    // Takes the image: szImageFile when it is not empty, else the first name of
    // szDirectory that fits szPattern (one reading of the directory, which also gives
    // GetNames). bWhole 0 reads the first header alone, for a query. The state.
    int Take(const char* szDirectory, const char* szPattern, const char* szImageFile,
             unsigned long long ullRomSize, int bWhole);
    // Reads the signature file beside the held image once (IMAGE + ".minisig").
    void ReadSignature();

    int GetState() const { return m_nState; }
    int IsHeld() const { return m_nState == DVK_HELD_WHOLE; }
    // The image file's path; empty when no file was chosen.
    const std::string& GetFile() const { return m_sFile; }
    // The chosen entry's bare name (the search), or the path (--image).
    const std::string& GetName() const { return m_sName; }
    int IsFromOption() const { return m_bFromOption; }
    // 1 when the data directory was read (no search with --image).
    int IsSearched() const { return m_bSearched; }
    // Every name the reading of the directory met, in alphasort order.
    const std::vector<std::string>& GetNames() const { return m_names; }
    // Why the file is not held, for the reports; empty when it is.
    const std::string& GetProblem() const { return m_sProblem; }
    // The file as fstat saw it once opened.
    const struct stat& GetStat() const { return m_st; }

    // The first chunk's header, when the bytes held hold one.
    int HasHeader() const { return m_bHeader; }
    const ROM_HEADER& GetHeader() const { return m_header; }
    // The header's release date (CRomkitFile::GetHeaderDate); 0 without one.
    int GetDate(CStr& sDate) const;
    // The header's product id is "DVK" + sROMName + "0".
    int IsCompatible(const CStr& sROMName) const;
    // The held bytes decompressed (CRomkitFile::UncompressData); 0 unless the whole file
    // is held. The digests that name them are made alongside: the file's (on a thread of
    // its own, unless kept already) and, once the bytes decompress, the image's of ulSize
    // bytes, which GetFileSha256 and GetImageSha256 then give.
    int Uncompress(char* pOutBuffer, unsigned long& ulSize) const;

    const std::vector<unsigned char>& GetBytes() const { return m_data; }
    int IsWhole() const { return m_bWhole; }
    // The SHA-256 of the bytes held, hashed the first time it is asked for and kept once the
    // bytes are let go; empty when nothing is held and no digest was kept.
    const std::string& GetFileSha256() const;
    // The SHA-256 of the image the held bytes decompress to, given as pImage (ulSize bytes as
    // Uncompress wrote them): hashed the first time, the kept digest from then on, for as
    // long as the same file is held. 0 when no digest could be computed.
    int GetImageSha256(const unsigned char* pImage, unsigned long ulSize,
                       unsigned char abyDigest[DVK_SHA256_BYTES]) const;
    // Lets the bytes go once they are decompressed; the header and the names stay.
    void ReleaseBytes();

    // Keeps image, the held bytes decompressed by Uncompress, so that the update flashes it
    // instead of decompressing again; moved in, never copied (image is left empty). Kept
    // only while the whole file is held: a new Take drops it, and none is kept once the
    // bytes were let go.
    void KeepDecompressed(std::vector<unsigned char>& image) const;
    // Moves the kept decompression into image; 0 (image empty) when none is kept.
    int TakeDecompressed(std::vector<unsigned char>& image);

    // The signature file as ReadSignature found it.
    const DVK_SIGNATURE_FILE& GetSignatureFile() const { return m_signatureFile; }
    int IsSignatureRead() const { return m_bSignatureRead; }

private:
    int m_nState;
    std::string m_sFile;
    std::string m_sName;
    std::string m_sProblem;
    int m_bFromOption;
    int m_bSearched;
    int m_bWhole;
    int m_bHeader;
    std::vector<std::string> m_names;
    std::vector<unsigned char> m_data;
    struct stat m_st;
    ROM_HEADER m_header;
    DVK_SIGNATURE_FILE m_signatureFile;
    int m_bSignatureRead;
    // The digests as first computed: each distinct run of bytes is hashed once.
    mutable std::string m_sFileSha256;
    mutable unsigned char m_abyImageSha256[DVK_SHA256_BYTES] = {};
    mutable unsigned long m_ulImageSha256Size = 0;
    mutable int m_bImageSha256 = 0;
    // The held bytes decompressed, as the session's report made them; empty when none.
    mutable std::vector<unsigned char> m_decompressed;
};

#endif
