// The encoder as it stood at commit 1ea0170, the benchmark's yardstick for the lazy
// parse's speed (see BaselineImplode.cpp).
#ifndef DCL_BENCH_BASELINE_IMPLODE_H
#define DCL_BENCH_BASELINE_IMPLODE_H

#include "dcl.h"

namespace dcl
{
namespace baseline
{

extern const unsigned int IMPLODE_WORK_SIZE;

// As dcl::implode.
unsigned int implode(READ_FN read, WRITE_FN write, char* work, void* param, unsigned int* type,
                     unsigned int* dsize, unsigned int nParse);

} // namespace baseline
} // namespace dcl

#endif
