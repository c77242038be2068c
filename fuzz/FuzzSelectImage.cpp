// Fuzz target: the image name pattern match of the image search (SelectROMKIT), with any
// pattern from a configuration record and any directory entry name. Only the common length
// counts, '?' fits any character, the name is folded to lower case.
#include "FuzzInput.h"
#include "Str.h"

#include <dirent.h>

extern CStr g_sFileSpec;
int SelectROMKIT(const struct dirent* e);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const size_t nSpec = input.TakeLE(1) % 64; // the record's pattern field is short
    size_t nTaken = 0;
    const uint8_t* pSpec = input.TakeBytes(nSpec, nTaken);
    std::string sSpec(reinterpret_cast<const char*>(pSpec), nTaken);
    sSpec.resize(strnlen(sSpec.c_str(), sSpec.size()));

    struct dirent entry;
    memset(&entry, 0, sizeof(entry));
    const size_t nName = std::min(input.RestSize(), sizeof(entry.d_name) - 1);
    memcpy(entry.d_name, input.Rest(), nName);

    g_sFileSpec = sSpec.c_str();
    const int nResult = SelectROMKIT(&entry);
    DVK_FUZZ_CHECK(nResult == 0 || nResult == 1);

    // The same name in lower case fits a pattern of itself, and every name fits "".
    std::string sLower = entry.d_name;
    for (char& c : sLower)
        c = char(tolower(static_cast<unsigned char>(c)));
    g_sFileSpec = sLower.c_str();
    DVK_FUZZ_CHECK(SelectROMKIT(&entry) == 1);
    g_sFileSpec = "";
    DVK_FUZZ_CHECK(SelectROMKIT(&entry) == 1);
    DVK_FUZZ_CHECK(SelectROMKIT(nullptr) == 0);
    g_sFileSpec.Empty();
    return 0;
}
