// The signature check of a firmware image.
#include "ImageSignature.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BoundedFile.h"
#include "MinisignSignature.h"
#include "MinisignVerifier.h"

// Decides whether a firmware image carries a signature by one of the given keys, and keeps the
// outcome, its reason and the signer's details for the log line. CheckWith works from files and
// CheckData from bytes in memory; both let FindSigner parse the signature and pick the key before
// the verifier runs. The state turns invalid first and becomes valid after verification has
// succeeded, so early returns report a failure. A check resets the object, which then holds the
// latest result. IsOwnBackup separately tests an image's location and ownership and leaves that
// result alone.
CImageSignature::CImageSignature() : m_nState(IMAGE_SIGNATURE_NOT_REQUIRED) {}

const char* CImageSignature::StateName(int nState)
{
    switch (nState)
    {
    case IMAGE_SIGNATURE_VALID:
        return "valid";
    case IMAGE_SIGNATURE_INVALID:
        return "invalid";
    case IMAGE_SIGNATURE_MISSING:
        return "missing";
    // An unknown value also reads as not-required here, while GetLogLine gives an empty line for
    // it.
    default:
        return "not-required";
    }
}

int CImageSignature::SetNotRequired(const char* szImageFile, const std::string& sWhy)
{
    *this = CImageSignature();
    m_sImageFile = szImageFile;
    m_sWhy = sWhy;
    return m_nState;
}

// Returns 1 if the image lies directly in the backup folder and both belong to uidOwner with no
// write permission for group or others; otherwise 0 with the reason in sWhy. A caller that already
// has the file's status passes it as pFile, and the mode and owner are then judged from that
// instead of from a new lookup by path.
int CImageSignature::IsOwnBackup(const char* szImageFile, const char* szBackupDirectory,
                                 uid_t uidOwner, std::string& sWhy, const struct stat* pFile)
{
    char szFile[PATH_MAX];
    char szFolder[PATH_MAX];
    if (realpath(szImageFile, szFile) == nullptr ||
        realpath(szBackupDirectory, szFolder) == nullptr)
    {
        sWhy = strerror(errno);
        return 0;
    }
    const std::string sFile = szFile;
    const std::string sFolder = szFolder;
    // Both paths are resolved, so links and ".." cannot disguise the location. With folder /a/bak,
    // /a/bak/x passes; /a/bak2/x fails because the character after the prefix is "2", not a slash;
    // /a/bak/sub/x fails on the second slash.
    if (sFile.size() <= sFolder.size() + 1 || sFile.compare(0, sFolder.size(), sFolder) != 0 ||
        sFile[sFolder.size()] != '/' || sFile.find('/', sFolder.size() + 1) != std::string::npos)
    {
        sWhy = "not in " + sFolder;
        return 0;
    }
    // The folder as the backup writer accepts it: a real folder at its own name (no
    // symlink there, so a link to some other folder cannot make it a backup), owned by
    // uidOwner and not writable by group or others.
    struct stat st;
    struct stat stResolved;
    // Comparing device and inode ties the folder examined here to the resolved path used in the
    // prefix test above.
    if (lstat(szBackupDirectory, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uidOwner ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || stat(szFolder, &stResolved) != 0 ||
        stResolved.st_dev != st.st_dev || stResolved.st_ino != st.st_ino)
    {
        sWhy = std::string(szBackupDirectory) + " is not a folder of its owner alone";
        return 0;
    }
    // A failed stat leaves mode 0, which is not a regular file, so the next test refuses it.
    if (pFile != nullptr)
        st = *pFile;
    else if (stat(szFile, &st) != 0)
        st.st_mode = 0;
    if (!S_ISREG(st.st_mode) || st.st_uid != uidOwner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        sWhy = sFile + " is not a regular file of its owner alone";
        return 0;
    }
    return 1;
}

int CImageSignature::Check(const char* szImageFile, const CTrustedKeys& keys)
{
    if (!keys.IsConfigured())
        return SetNotRequired(szImageFile, "no trusted key is configured");
    // The signature is looked for beside the image, under the image's name plus the suffix.
    const std::string sSignatureFile = std::string(szImageFile) + MINISIGN_SIGNATURE_SUFFIX;
    return CheckWith(szImageFile, sSignatureFile.c_str(), keys.GetKeys());
}

void CImageSignature::ReadSignatureFile(const char* szSignatureFile, DVK_SIGNATURE_FILE& file)
{
    file = DVK_SIGNATURE_FILE();
    file.sFile = szSignatureFile;
    struct stat st;
    int nFd = DvkOpenRegularFile(szSignatureFile, st, file.nErrno, file.sWhy);
    if (nFd < 0)
        return;
    // The size limit bounds how much of the signature file is taken into memory.
    file.bRead = DvkReadToEnd(nFd, MINISIGN_MAX_SIGNATURE_FILE, file.sText, file.sWhy) != 0;
    close(nFd);
}

// Returns the key whose id the signature names, or null with state and reason set. A match merely
// selects the key: the state stays invalid until the caller has verified the signature. The
// pointer refers into keys, so that vector must stay unchanged while it is used.
const CTrustedKeys::TRUSTED_KEY*
CImageSignature::FindSigner(const DVK_SIGNATURE_FILE& file,
                            const std::vector<CTrustedKeys::TRUSTED_KEY>& keys,
                            CMinisignSignature& signature)
{
    m_sSignatureFile = file.sFile;
    m_nState = IMAGE_SIGNATURE_INVALID;
    if (!file.bRead)
    {
        // Absence alone counts as missing; a signature file that exists but cannot be opened or
        // read is invalid.
        if (file.nErrno == ENOENT)
            m_nState = IMAGE_SIGNATURE_MISSING;
        m_sWhy = m_sSignatureFile + ": " + file.sWhy;
        return nullptr;
    }
    std::string sWhy;
    if (!signature.Parse(file.sText.data(), file.sText.size(), sWhy))
    {
        m_sWhy = m_sSignatureFile + ": " + sWhy;
        return nullptr;
    }
    m_sKeyId = signature.GetKeyIdText();
    m_sTrustedComment = signature.GetPrintableComment();

    const CTrustedKeys::TRUSTED_KEY* pSigner = nullptr;
    // If two keys share an id, the first in the list is used. An empty list finds no signer, so
    // the result is invalid, not not-required.
    for (const CTrustedKeys::TRUSTED_KEY& trusted : keys)
    {
        if (memcmp(trusted.key.m_keyId, signature.m_keyId, MINISIGN_KEY_ID_SIZE) == 0)
        {
            pSigner = &trusted;
            break;
        }
    }
    if (pSigner == nullptr)
        m_sWhy = m_sSignatureFile + ": signed by key " + m_sKeyId + ", which is not trusted";
    return pSigner;
}

int CImageSignature::CheckWith(const char* szImageFile, const char* szSignatureFile,
                               const std::vector<CTrustedKeys::TRUSTED_KEY>& keys)
{
    *this = CImageSignature();
    m_sImageFile = szImageFile;
    DVK_SIGNATURE_FILE file;
    ReadSignatureFile(szSignatureFile, file);
    CMinisignSignature signature;
    const CTrustedKeys::TRUSTED_KEY* pSigner = FindSigner(file, keys, signature);
    if (pSigner == nullptr)
        return m_nState;
    struct stat st;
    int nErrno = 0;
    std::string sWhy;
    // The image is opened after a signer is found, so a missing signature is reported even if the
    // image cannot be opened either.
    int nFd = DvkOpenRegularFile(szImageFile, st, nErrno, sWhy);
    if (nFd < 0)
    {
        m_sWhy = m_sImageFile + ": " + sWhy;
        return m_nState;
    }
    int bGood = CMinisignVerifier::VerifyFile(pSigner->key, signature, nFd, sWhy);
    close(nFd);
    if (!bGood)
    {
        m_sWhy = m_sSignatureFile + ": " + sWhy;
        return m_nState;
    }
    // The key file is recorded on success alone, unlike the key id and comment, which are set once
    // the signature parses.
    m_sKeyFile = pSigner->sFile;
    m_nState = IMAGE_SIGNATURE_VALID;
    return m_nState;
}

// Same decision as CheckWith, for an image and signature file already read; szImageFile merely
// names the image in the messages.
int CImageSignature::CheckData(const char* szImageFile, const unsigned char* pData, size_t nLength,
                               const DVK_SIGNATURE_FILE& file,
                               const std::vector<CTrustedKeys::TRUSTED_KEY>& keys)
{
    *this = CImageSignature();
    m_sImageFile = szImageFile;
    CMinisignSignature signature;
    const CTrustedKeys::TRUSTED_KEY* pSigner = FindSigner(file, keys, signature);
    if (pSigner == nullptr)
        return m_nState;
    std::string sWhy;
    // A legacy signature covers the image itself, which then has the same bound as one
    // read from a file.
    if (!signature.m_bPrehashed && nLength > MINISIGN_MAX_LEGACY_FILE)
    {
        m_sWhy = m_sSignatureFile + ": the file is longer than " +
                 std::to_string(MINISIGN_MAX_LEGACY_FILE) +
                 " bytes, too long for a legacy signature";
        return m_nState;
    }
    if (!CMinisignVerifier::VerifyData(pSigner->key, signature, pData, nLength, sWhy))
    {
        m_sWhy = m_sSignatureFile + ": " + sWhy;
        return m_nState;
    }
    m_sKeyFile = pSigner->sFile;
    m_nState = IMAGE_SIGNATURE_VALID;
    return m_nState;
}

std::string CImageSignature::GetLogLine() const
{
    switch (m_nState)
    {
    case IMAGE_SIGNATURE_NOT_REQUIRED:
        return "Firmware image signature of " + m_sImageFile + " not required: " + m_sWhy;
    case IMAGE_SIGNATURE_VALID:
        return "Firmware image signature of " + m_sImageFile + " verified with key " + m_sKeyId +
               " (" + m_sKeyFile + "), trusted comment: " + m_sTrustedComment;
    case IMAGE_SIGNATURE_INVALID:
    case IMAGE_SIGNATURE_MISSING:
        return "Firmware image signature " + std::string(StateName(m_nState)) + ": " + m_sWhy;
    default:
        return "";
    }
}
