// The image file search in the data directory, and the plain file reader.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "rombase.h"

CStr g_sFileSpec;

// '?' in the pattern fits any character; every other pattern character must
// equal the folded name's character. Only the common length is compared, so
// the pattern works as a prefix both ways and the empty pattern fits all.
int SelectROMKIT(const struct dirent* e)
{
    if (e == nullptr)
        return 0;
    CStr sName(e->d_name);
    sName.MakeLower();

    int nSpecLength = g_sFileSpec.GetLength();
    int nNameLength = sName.GetLength();
    for (int i = 0; i < nSpecLength && i < nNameLength; i++)
    {
        char c = g_sFileSpec.GetAt(i);
        if (c == '?')
            continue;
        if (c != sName.GetAt(i))
            return 0;
    }
    return 1;
}

// Every entry of the data directory is a candidate, "." and ".." included;
// alphasort in the C locale orders the names byte by byte, and the first one
// wins, in the spelling the directory stores.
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
    g_sFileSpec = sFileSpec;

    struct dirent** ppEntries = nullptr;
    int nEntries = scandir(ROM_DATA_DIRECTORY, &ppEntries, SelectROMKIT, alphasort);
    if (nEntries < 0)
        return 0;

    int bFound = 0;
    if (nEntries > 0)
    {
        CStr sPath(ROM_DATA_DIRECTORY "/");
        sPath += ppEntries[0]->d_name;
        sFileName = sPath;
        bFound = 1;
    }
    for (int i = 0; i < nEntries; i++)
        free(ppEntries[i]);
    free(ppEntries);
    return bFound;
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
