// The image file search: the first entry of a directory, in name order, whose name fits
// the image name pattern of a configuration record. The ROM object searches the data
// directory; the simulated server and the tests search the same way to foretell what it
// finds.
#ifndef DVK_IMAGESEARCH_H
#define DVK_IMAGESEARCH_H

#include <string>
#include <vector>

#include "Str.h"

// 1 when szName, folded to lower case, fits szPattern over their common length: '?' in
// the pattern fits any character, every other pattern character must equal the name's.
// The pattern thus works as a prefix both ways, and the empty pattern fits every name.
// 0 for a null name; a null pattern is the empty one.
int DvkImageNameFits(const char* szPattern, const char* szName);

// What DvkFindImage comes to.
#define DVK_IMAGE_FOUND 1
#define DVK_IMAGE_NONE 0          // no name in the directory fits
#define DVK_IMAGE_UNREADABLE (-1) // the directory cannot be read

// Every entry of szDirectory is a candidate, "." and ".." included; of those that fit
// szPattern, the first in alphasort order (byte order in the C locale the programs run
// in) wins, in the spelling the directory stores. sName is that bare name, empty unless
// the result is DVK_IMAGE_FOUND.
// pNames, when given, receives the name of every entry that the same reading of the
// directory met, in the order the directory gave them.
int DvkFindImage(const char* szDirectory, const char* szPattern, CStr& sName,
                 std::vector<std::string>* pNames = nullptr);

#endif
