/* Test support: the compressed format's published test vector, for the compression
 * engine's tests and the image tests that carry it in a chunk. */
#ifndef DVK_DCLTESTVECTOR_H
#define DVK_DCLTESTVECTOR_H

#include <vector>

// Binary mode, 1024-byte dictionary: the literals A and I, a copy of length 11 at
// distance 2, and the end code. It decodes to kDclTestVectorText.
inline const std::vector<unsigned char> kDclTestVector = {0x00, 0x04, 0x82, 0x24,
                                                          0x25, 0x8f, 0x80, 0x7f};
inline constexpr char kDclTestVectorText[] = "AIAIAIAIAIAIA";

// The vector with the header bytes mode and dictionary code changed.
inline std::vector<unsigned char> DclTestVectorWithHeader(unsigned char byMode,
                                                          unsigned char byDictionary)
{
    std::vector<unsigned char> stream = kDclTestVector;
    stream[0] = byMode;
    stream[1] = byDictionary;
    return stream;
}

// The vector with its copy's low distance bits 2: distance 3 after only two bytes.
inline std::vector<unsigned char> DclTestVectorReachingBeforeTheFirstByte()
{
    std::vector<unsigned char> stream = kDclTestVector;
    stream[5] = 0x97;
    return stream;
}

#endif
