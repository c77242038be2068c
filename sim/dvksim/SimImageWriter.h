/* A firmware image file made from raw ROM contents, for the data directory of a
 * simulated server: written through the image class the setup program reads images
 * with, one chunk per --image-chunk bytes, with the header a vendor's image carries
 * (product id "DVK" + family + "0", the date as revision text and as ROM index). */
#ifndef DVK_SIMIMAGEWRITER_H
#define DVK_SIMIMAGEWRITER_H

#include <string>
#include <vector>

class CSimImageWriter
{
public:
    static constexpr unsigned long DEFAULT_CHUNK = 65536;

    // Reads the raw file and checks the header values; 0 with sWhy. Nothing is written.
    int Prepare(const std::string& sRawPath, const std::string& sFamily, const std::string& sDate,
                unsigned long ulChunk, std::string& sWhy);
    // Writes the image file (replacing one of the same name); 0 with sWhy, and then no
    // half-written file is left.
    int Write(const std::string& sPath, std::string& sWhy);

    const std::vector<char>& Raw() const { return m_raw; }

private:
    std::vector<char> m_raw;
    std::string m_sFamily;
    std::string m_sDate;
    unsigned long m_ulChunk = DEFAULT_CHUNK;
};

#endif
