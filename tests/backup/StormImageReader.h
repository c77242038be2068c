// An image file reader of the tests' own, independent of the program's: it walks the
// chunks by the header's byte offsets, checks each chunk's CRC-32 with zlib and expands
// compressed chunks with StormLib's explode. A backup counts as restorable only when this
// reader gives back the firmware.
#ifndef DVK_STORMIMAGEREADER_H
#define DVK_STORMIMAGEREADER_H

#include <string>
#include <vector>

// Decodes the image file at sPath into image; "" on success, else what is wrong with it.
std::string StormDecodeImage(const std::string& sPath, std::vector<unsigned char>& image);

#endif
