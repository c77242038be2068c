// Memory-to-memory forms of the compression engine's implode and explode, for the tests,
// the fuzz targets and their seed maker.
#ifndef DVK_DCL_BUFFER_H
#define DVK_DCL_BUFFER_H

#include "dcl.h"

#include <cstddef>

namespace dcl
{

// On entry *pOutSize is the capacity of pOut; on return it is the length of the complete
// result, which may exceed the capacity (bytes past the capacity are not written). A work
// area that cannot be allocated gives CMP_ABORT.
unsigned int implode_buffer(const void* pIn, size_t nInSize, void* pOut, size_t* pOutSize,
                            unsigned int nType, unsigned int nDictSize,
                            unsigned int nParse = CMP_PARSE_OPTIMAL);
unsigned int explode_buffer(const void* pIn, size_t nInSize, void* pOut, size_t* pOutSize);

} // namespace dcl

#endif
