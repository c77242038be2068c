#include "ImageSearch.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <string>

int DvkImageNameFits(const char* szPattern, const char* szName)
{
    if (szName == nullptr)
        return 0;
    if (szPattern == nullptr)
        return 1;
    for (size_t i = 0; szPattern[i] != '\0' && szName[i] != '\0'; i++)
    {
        const char cName = szName[i];
        const char cFolded =
            (cName >= 'A' && cName <= 'Z') ? static_cast<char>(cName - 'A' + 'a') : cName;
        if (szPattern[i] != '?' && szPattern[i] != cFolded)
            return 0;
    }
    return 1;
}

// scandir would take the pattern only through a global, its filter having no context;
// reading the directory here and keeping the least fitting name under alphasort's
// comparison (strcoll) gives the name scandir and alphasort put first, and lets
// searches run side by side. A read error fails the search as it fails scandir.
int DvkFindImage(const char* szDirectory, const char* szPattern, CStr& sName,
                 std::vector<std::string>* pNames)
{
    sName.Empty();
    if (pNames != nullptr)
        pNames->clear();
    DIR* pDir = opendir(szDirectory);
    if (pDir == nullptr)
        return DVK_IMAGE_UNREADABLE;
    std::string sFirst;
    bool bFound = false;
    int nError = 0;
    for (;;)
    {
        errno = 0;
        const struct dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr)
        {
            nError = errno;
            break;
        }
        if (pNames != nullptr)
            pNames->push_back(pEntry->d_name);
        if (DvkImageNameFits(szPattern, pEntry->d_name) &&
            (!bFound || strcoll(pEntry->d_name, sFirst.c_str()) < 0))
        {
            sFirst = pEntry->d_name;
            bFound = true;
        }
    }
    closedir(pDir);
    if (nError != 0)
    {
        errno = nError;
        return DVK_IMAGE_UNREADABLE;
    }
    if (!bFound)
        return DVK_IMAGE_NONE;
    sName = sFirst.c_str();
    return DVK_IMAGE_FOUND;
}
