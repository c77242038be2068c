// CROM_SYSTEM_BASE: the signature rule of an update. With a trusted key
// configured, the image held must carry a good signature by one of them; a
// backup that this machine wrote, restored with --image, needs none.
#include "RomSystemBase.h"

#include "TrustedKeys.h"

// Where the backup image files are written.
#define ROM_SIGNATURE_BACKUP_DIRECTORY ROM_DATA_DIRECTORY "/backup"

int CROM_SYSTEM_BASE::EvaluateImageSignature(const CHeldImage& image, const CTrustedKeys& keys,
                                             CImageSignature& signature)
{
    const char* szImageFile = image.GetFile().c_str();
    if (!keys.IsConfigured())
        return signature.SetNotRequired(szImageFile, "no trusted key is configured");
    std::string sWhy;
    if (image.IsFromOption() && image.GetState() != DVK_HELD_UNREADABLE &&
        CImageSignature::IsOwnBackup(szImageFile, ROM_SIGNATURE_BACKUP_DIRECTORY, 0, sWhy,
                                     &image.GetStat()))
        return signature.SetNotRequired(szImageFile,
                                        "a backup of this machine in " +
                                            std::string(ROM_SIGNATURE_BACKUP_DIRECTORY));
    return signature.CheckData(szImageFile, image.GetBytes().data(), image.GetBytes().size(),
                               image.GetSignatureFile(), keys.GetKeys());
}

int CROM_SYSTEM_BASE::CheckImageSignature(int bNotices)
{
    const int nState = m_signature.m_nState;
    const int bGood = m_bSignatureJudged &&
                      (nState == IMAGE_SIGNATURE_NOT_REQUIRED || nState == IMAGE_SIGNATURE_VALID);
    if (!bNotices)
        return bGood;
    // An ignored key file and the reason for a refusal are told on the console too.
    for (const std::string& sLine : m_keys.GetLogLines())
        AddNotice(sLine.c_str(), 1);
    if (m_keys.IsConfigured())
        AddNotice(m_signature.GetLogLine().c_str(), bGood ? 0 : 1);
    return bGood ? 1 : 0;
}

int CROM_SYSTEM_BASE::Preflight(int bForInstall)
{
    // The lock first: it covers the image's reading, the questions, the dialogue and
    // the install.
    m_bLockTried = 1;
    m_sLockProblem.Empty();
    if (!m_updateLock.Acquire())
        m_sLockProblem = m_updateLock.GetMessage();
    TakeImage(bForInstall);
    m_keys = CTrustedKeys();
    m_keys.Load();
    m_signature = CImageSignature();
    m_bSignatureJudged = 0;
    if (!m_image.GetFile().empty())
    {
        if (m_keys.IsConfigured())
            m_image.ReadSignature();
        EvaluateImageSignature(m_image, m_keys, m_signature);
        m_bSignatureJudged = 1;
    }
    return m_sLockProblem.IsEmpty() ? 1 : 0;
}

void CROM_SYSTEM_BASE::EndPreflight()
{
    CROM_BASE::EndPreflight();
    m_keys = CTrustedKeys();
    m_signature = CImageSignature();
    m_bSignatureJudged = 0;
    m_updateLock.Release();
    m_bLockTried = 0;
    m_sLockProblem.Empty();
}
