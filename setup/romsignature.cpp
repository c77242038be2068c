// CROM_SYSTEM_BASE: the signature rule of an update. With a trusted key
// configured, the image found must carry a good signature by one of them; a
// backup that this machine wrote, restored with --image, needs none.
#include "RomSystemBase.h"

#include "TrustedKeys.h"

// Where the backup image files are written.
#define ROM_SIGNATURE_BACKUP_DIRECTORY ROM_DATA_DIRECTORY "/backup"

int CROM_SYSTEM_BASE::EvaluateImageSignature(const char* szImageFile, const CTrustedKeys& keys,
                                             CImageSignature& signature)
{
    if (!keys.IsConfigured())
        return signature.SetNotRequired(szImageFile, "no trusted key is configured");
    std::string sWhy;
    if (!m_sImageFile.IsEmpty() &&
        CImageSignature::IsOwnBackup(szImageFile, ROM_SIGNATURE_BACKUP_DIRECTORY, 0, sWhy))
        return signature.SetNotRequired(szImageFile,
                                        "a backup of this machine in " +
                                            std::string(ROM_SIGNATURE_BACKUP_DIRECTORY));
    return signature.Check(szImageFile, keys);
}

int CROM_SYSTEM_BASE::CheckImageSignature(const char* szImageFile)
{
    CTrustedKeys keys;
    keys.Load();
    // An ignored key file and the reason for a refusal are told on the console too.
    for (const std::string& sLine : keys.GetLogLines())
        AddNotice(sLine.c_str(), 1);
    CImageSignature signature;
    const int nState = EvaluateImageSignature(szImageFile, keys, signature);
    const int bGood = nState == IMAGE_SIGNATURE_NOT_REQUIRED || nState == IMAGE_SIGNATURE_VALID;
    if (keys.IsConfigured())
        AddNotice(signature.GetLogLine().c_str(), bGood ? 0 : 1);
    return bGood ? 1 : 0;
}
