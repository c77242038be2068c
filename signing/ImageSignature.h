// The signature check of a firmware image: the image IMAGE must have IMAGE.minisig beside
// it with a good minisign signature by one of the trusted keys. With no key configured no
// signature is required, and none is looked at.
#ifndef DVK_IMAGESIGNATURE_H
#define DVK_IMAGESIGNATURE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "MinisignSignature.h"
#include "TrustedKeys.h"

// The states of an image's signature.
#define IMAGE_SIGNATURE_NOT_REQUIRED 0 // no trusted key configured
#define IMAGE_SIGNATURE_VALID 1        // a good signature by a trusted key
#define IMAGE_SIGNATURE_INVALID 2      // a signature file that does not prove the image
#define IMAGE_SIGNATURE_MISSING 3      // no signature file

// A signature file read once: its text, or why it could not be read.
struct DVK_SIGNATURE_FILE
{
    std::string sFile;
    bool bRead = false; // sText holds the whole file
    int nErrno = 0;     // the open's errno when it failed (ENOENT: there is none)
    std::string sText;
    std::string sWhy; // why it was not read
};

class CImageSignature
{
public:
    CImageSignature();

    // Checks szImageFile against szImageFile + ".minisig" and keys; the state.
    int Check(const char* szImageFile, const CTrustedKeys& keys);
    // Checks szImageFile against the signature file szSignatureFile and the given keys,
    // required whatever their number; the state.
    int CheckWith(const char* szImageFile, const char* szSignatureFile,
                  const std::vector<CTrustedKeys::TRUSTED_KEY>& keys);

    // Reads szSignatureFile once, bounded, a regular file only.
    static void ReadSignatureFile(const char* szSignatureFile, DVK_SIGNATURE_FILE& file);
    // Checks the image's bytes (nLength at pData, read once) against a signature file
    // read once and the given keys, required whatever their number; the state.
    // szImageFile only names the image in the texts.
    int CheckData(const char* szImageFile, const unsigned char* pData, size_t nLength,
                  const DVK_SIGNATURE_FILE& file,
                  const std::vector<CTrustedKeys::TRUSTED_KEY>& keys);

    // Records that szImageFile needs no signature, and why; the state.
    int SetNotRequired(const char* szImageFile, const std::string& sWhy);
    // 1 when szImageFile is a regular file owned by uidOwner, not writable by group
    // or others, lying directly in the folder szBackupDirectory (symlinks in the
    // image's path resolved), which is a real folder at that name, not a symlink,
    // owned by uidOwner and not writable by group or others either; else 0 with sWhy.
    // With pFile, the image's owner and mode are those of the file as it was opened
    // (pFile, from fstat) rather than what the path names now.
    static int IsOwnBackup(const char* szImageFile, const char* szBackupDirectory, uid_t uidOwner,
                           std::string& sWhy, const struct stat* pFile = nullptr);

    // Name of a state: "not-required", "valid", "invalid", "missing".
    static const char* StateName(int nState);
    // The session log's line on the outcome of Check (for a required signature).
    std::string GetLogLine() const;

    int m_nState;
    std::string m_sImageFile;
    std::string m_sSignatureFile;
    std::string m_sKeyId;          // the key that made the signature (once parsed)
    std::string m_sKeyFile;        // the trusted key file that proved it (valid only)
    std::string m_sTrustedComment; // printable form (once parsed)
    std::string m_sWhy;            // why not valid, or why not required

private:
    // Parses the signature file and finds its key among keys: the signer, or null with
    // the state and m_sWhy set.
    const CTrustedKeys::TRUSTED_KEY* FindSigner(const DVK_SIGNATURE_FILE& file,
                                                const std::vector<CTrustedKeys::TRUSTED_KEY>& keys,
                                                CMinisignSignature& signature);
};

#endif
