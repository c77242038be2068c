// A minisign public key, read from the text of a public key file (MinisignFormat.h).
#ifndef DVK_MINISIGNKEY_H
#define DVK_MINISIGNKEY_H

#include <stddef.h>

#include <string>

#include "MinisignFormat.h"

class CMinisignKey
{
public:
    CMinisignKey();

    // Parses the whole text of a public key file; 0 with sWhy when it is not one.
    int Parse(const char* pData, size_t nLength, std::string& sWhy);
    // The key id as minisign prints it (hexadecimal, without leading zeros).
    std::string GetKeyIdText() const;

    unsigned char m_keyId[MINISIGN_KEY_ID_SIZE];
    unsigned char m_publicKey[MINISIGN_PUBLIC_KEY_SIZE];
};

#endif
