// The image file search in the data directory, and the plain file reader.
#include <fcntl.h>
#include <unistd.h>

#include "ImageSearch.h"
#include "rombase.h"

// The search of the data directory (DvkFindImage), or the administrator's image.
int CROM_BASE::GetROMKITFileName(CStr sFileSpec, CStr& sFileName)
{
    sFileName.Empty();
    // An image named by the administrator replaces the search; the image
    // checks that follow apply to it all the same.
    if (!m_sImageFile.IsEmpty())
    {
        sFileName = m_sImageFile;
        return 1;
    }
    CStr sName;
    if (DvkFindImage(ROM_DATA_DIRECTORY, sFileSpec, sName) != DVK_IMAGE_FOUND)
        return 0;
    CStr sPath(ROM_DATA_DIRECTORY "/");
    sPath += sName;
    sFileName = sPath;
    return 1;
}

// One read of up to nLength bytes; a short read still counts as success.
int CROM_BASE::ReadROMFile(const char* szROMFileName, unsigned char* pBuffer, int nLength)
{
    if (szROMFileName == nullptr || nLength < 0 || (pBuffer == nullptr && nLength > 0))
        return 0;
    int fd = open(szROMFileName, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t nRead = read(fd, pBuffer, static_cast<size_t>(nLength));
    close(fd);
    return nRead < 0 ? 0 : 1;
}

void CROM_BASE::SetImageFile(const CStr& sImageFile)
{
    m_sImageFile = sImageFile;
}
