/* Reading a whole host file into memory, for the raw ROM files dvksim takes. */
#ifndef DVK_SIMFILEREADER_H
#define DVK_SIMFILEREADER_H

#include <string>
#include <vector>

// Reads the regular file sPath of at most ullLimit bytes. 0 with sWhy ("PATH: reason").
int DvkSimReadWholeFile(const std::string& sPath, unsigned long long ullLimit,
                        std::vector<char>& data, std::string& sWhy);

#endif
