// StormLib's exports (libstorm.so), with the original library's callback interface. Only
// the interoperability tests, the tests' backup reader and the benchmark declare them: our
// engine lives in namespace dcl and does not clash with these global symbols.
#pragma once

extern "C" unsigned int implode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work, void* param,
                                unsigned int* type, unsigned int* dsize);
extern "C" unsigned int explode(unsigned int (*read)(char*, unsigned int*, void*),
                                void (*write)(char*, unsigned int*, void*), char* work,
                                void* param);
