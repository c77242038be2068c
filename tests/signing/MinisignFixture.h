// Test support: key pairs and signatures made by the minisign program (the signer
// administrators use, independent of the verifier under test), in a temporary folder.
#ifndef DVK_MINISIGNFIXTURE_H
#define DVK_MINISIGNFIXTURE_H

#include <string>

#include "TestFiles.h"

class CMinisignFixture
{
public:
    CMinisignFixture(); // makes the folder; it goes with the object
    CMinisignFixture(const CMinisignFixture&) = delete;
    CMinisignFixture& operator=(const CMinisignFixture&) = delete;

    std::string Path(const std::string& sName) const;
    // minisign -G -W: NAME.pub and NAME.key in the folder; the public key file's path.
    std::string MakeKey(const std::string& sName) const;
    // minisign -S [-l] with the secret key of NAME over sFile, the signature to sSignature
    // (default sFile.minisig) with the trusted comment sComment.
    void Sign(const std::string& sFile, const std::string& sKeyName, bool bLegacy,
              const std::string& sComment, const std::string& sSignature = "") const;

    static std::string Read(const std::string& sPath) { return ReadWholeFile(sPath); }
    static void Write(const std::string& sPath, const std::string& sData)
    {
        WriteText(sPath, sData);
    }

private:
    CTempDir m_dir;
};

#endif
