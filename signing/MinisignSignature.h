// A minisign signature, read from the text of a signature file (MinisignFormat.h).
#ifndef DVK_MINISIGNSIGNATURE_H
#define DVK_MINISIGNSIGNATURE_H

#include <stddef.h>

#include <string>

#include "MinisignFormat.h"

class CMinisignSignature
{
public:
    CMinisignSignature();

    // Parses the whole text of a signature file; 0 with sWhy when it is not one.
    int Parse(const char* pData, size_t nLength, std::string& sWhy);
    // The id of the key that made the signature (as minisign prints it).
    std::string GetKeyIdText() const;
    // The trusted comment with every control character but the tab, and DEL, as '?': fit
    // for a console or a log line.
    std::string GetPrintableComment() const;

    int m_bPrehashed; // 1: algorithm "ED" (BLAKE2b-512 of the file), 0: legacy "Ed"
    unsigned char m_keyId[MINISIGN_KEY_ID_SIZE];
    unsigned char m_signature[MINISIGN_SIGNATURE_SIZE];
    std::string m_sTrustedComment; // the text after the prefix, as signed
    unsigned char m_globalSignature[MINISIGN_SIGNATURE_SIZE];
};

#endif
