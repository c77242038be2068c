// Inputs for the compression tests: firmware files, generated data, and
// memory-backed read and write callbacks for the engine interface.
#ifndef DVK_DCLTESTDATA_H
#define DVK_DCLTESTDATA_H

#include <cstddef>
#include <string>
#include <vector>

#include "DclTestVector.h"
#include "TestFiles.h" // ReadBytes: the firmware files

typedef std::vector<unsigned char> BYTES;

// nSize bytes from a fixed pseudo-random sequence (the same on every run).
BYTES RandomBytes(size_t nSize, unsigned int nSeed);

// English text of about nSize bytes (repetitive, as text is).
BYTES TextBytes(size_t nSize);

// State of the memory callbacks: the input is delivered in pieces of at most
// nPiece bytes (0: as much as asked), the output is collected in full.
struct MEMORY_STREAM
{
    const unsigned char* pIn;
    size_t nInSize;
    size_t nInPos;
    size_t nPiece;
    BYTES out;
    unsigned int nReads;
};

unsigned int MemoryRead(char* buf, unsigned int* size, void* param);
void MemoryWrite(char* buf, unsigned int* size, void* param);

MEMORY_STREAM MakeStream(const BYTES& in, size_t nPiece = 0);

// Our engine on whole buffers, the input read in pieces of nPiece bytes (0:
// as much as asked), with the parse nParse.
BYTES DclImplode(const BYTES& in, unsigned int nType, unsigned int nDictSize, size_t nPiece = 0,
                 unsigned int nParse = 0);
unsigned int DclExplode(const BYTES& in, BYTES& out, size_t nPiece = 0);

#endif
