// Fuzz target: an image file. The input is written to a file of this process and read back
// through CRomkitFile: the image identification, the family check, the date and the whole
// decompression into a buffer whose capacity the first header's image_size chooses.
#include "FuzzInput.h"
#include "RomkitFile.h"

#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// One file per process, made once in memory (no file system holds it) and rewritten by every
// run. It is reached through /proc/self/fd, so it goes away with the process, even after a
// crash.
class CFuzzFile
{
public:
    CFuzzFile()
    {
        m_nFile = memfd_create("dvkfuzz-image", MFD_CLOEXEC);
        if (m_nFile < 0)
        {
            perror("memfd_create");
            abort();
        }
        m_sPath = "/proc/self/fd/" + std::to_string(m_nFile);
    }
    ~CFuzzFile() { close(m_nFile); }
    CFuzzFile(const CFuzzFile&) = delete;
    CFuzzFile& operator=(const CFuzzFile&) = delete;

    const char* Write(const uint8_t* pData, size_t nSize)
    {
        if (ftruncate(m_nFile, 0) != 0 ||
            (nSize > 0 && pwrite(m_nFile, pData, nSize, 0) != static_cast<ssize_t>(nSize)))
        {
            perror("writing the image file");
            abort();
        }
        return m_sPath.c_str();
    }

private:
    int m_nFile;
    std::string m_sPath;
};

// The header's text field up to its first nul, at most nWidth bytes.
CStr FieldText(const char* pField, size_t nWidth)
{
    std::string sText(pField, strnlen(pField, nWidth));
    return CStr(sText.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static CFuzzFile s_file;
    const CStr sPath = s_file.Write(pData, nSize);

    ROM_HEADER header;
    memset(&header, 0, sizeof(header));
    const bool bHeader = nSize >= sizeof(header);
    if (bHeader)
        memcpy(&header, pData, sizeof(header));
    const CStr sProductId = FieldText(header.product_id, sizeof(header.product_id));

    CRomkitFile image;
    const int bImage = image.IsROMKITImageFile(sPath);
    DVK_FUZZ_CHECK(bImage == (bHeader && sProductId.Left(3) == "DVK"));

    // The family named in the product id itself ("DVK" + family + "0") and a fixed one.
    const CStr sFamily =
        sProductId.GetLength() > 4 ? sProductId.Mid(3, sProductId.GetLength() - 4) : CStr();
    const int bOwnFamily = image.IsCompatible(sPath, sFamily);
    DVK_FUZZ_CHECK(!bOwnFamily || bImage);
    if (bImage && sProductId.GetLength() > 4 && sProductId[sProductId.GetLength() - 1] == '0')
        DVK_FUZZ_CHECK(bOwnFamily);
    DVK_FUZZ_CHECK(image.IsCompatible(sPath, "W19") == (bImage && sProductId == "DVKW190"));

    CStr sDate = "stale";
    const int bDate = image.GetDate(sPath, sDate);
    DVK_FUZZ_CHECK(sDate.GetLength() <= 10);
    if (!bDate)
        DVK_FUZZ_CHECK(sDate.IsEmpty());
    const CStr sRevision = FieldText(header.rom_revision, sizeof(header.rom_revision));
    DVK_FUZZ_CHECK(bDate == (bHeader && sRevision.Find("/") >= 0));

    const unsigned long ulCapacity = bHeader ? header.image_size % (DVK_FUZZ_IMAGE_MAX_CAPACITY + 1)
                                             : DVK_FUZZ_IMAGE_DEFAULT_CAPACITY;
    std::unique_ptr<char[]> pImage(new char[ulCapacity]);
    unsigned long ulPlaced = ulCapacity;
    const int bUnpacked = image.UncompressFile(sPath, pImage.get(), ulPlaced);
    DVK_FUZZ_CHECK(ulPlaced <= ulCapacity);
    if (nSize == 0)
        DVK_FUZZ_CHECK(bUnpacked && ulPlaced == 0);
    return 0;
}
