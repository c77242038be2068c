// Fuzz target: the image name pattern match of the image search (DvkImageNameFits), with any
// pattern from a configuration record and any directory entry name. Only the common length
// counts, '?' fits any character, the name is folded to lower case.
#include "FuzzInput.h"
#include "ImageSearch.h"

#include <dirent.h>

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

    const int nResult = DvkImageNameFits(sSpec.c_str(), entry.d_name);
    DVK_FUZZ_CHECK(nResult == 0 || nResult == 1);

    // The same name in lower case fits a pattern of itself, and every name fits "".
    std::string sLower = entry.d_name;
    for (char& c : sLower)
        c = char(tolower(static_cast<unsigned char>(c)));
    DVK_FUZZ_CHECK(DvkImageNameFits(sLower.c_str(), entry.d_name) == 1);
    DVK_FUZZ_CHECK(DvkImageNameFits("", entry.d_name) == 1);
    DVK_FUZZ_CHECK(DvkImageNameFits(sSpec.c_str(), nullptr) == 0);
    return 0;
}
