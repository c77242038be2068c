// CROM_SYSTEM_BASE: the support checks, each with its reason. IsSupported makes them in
// order and stops at the first that refuses, with that check's text; the preflight's
// plan (InspectSupport) makes every one and keeps each outcome and reason. Both answer
// from the same functions, so what a dry run shows is what the update decides.
#include "RomSystemBase.h"

#include "RomFamily.h"
#include "SMBIOS.h"
#include "TextCopy.h"

namespace
{

// The refusal texts that IsSupported leaves in its caller's buffer.
const char MSG_KERNEL[] = "Linux kernel version not supported.";
// The %s is filled with the oldest allowed date when CompareWithOldest formats the text, so a
// changed wording must keep exactly one %s.
const char MSG_IMAGE_DATE[] =
    "Updating to a system firmware version prior to %s is not allowed on this system.";
const char MSG_INSTALLED_DATE[] = "System Firmware version %s or later is required to perform a "
                                  "firmware update using this component.";

} // namespace

// A mismatch sets only sReason. With sMessage left empty, IsSupported refuses without touching its
// caller's buffer.
DVK_CHECK_FACT CROM_SYSTEM_BASE::CheckFamily()
{
    // Declared outside the block because the comparison and the reason below still need it after
    // smbios is destroyed.
    CStr sFamily;
    {
        CSMBIOS smbios;
        sFamily = DvkRomFamily(smbios);
    }
    DVK_CHECK_FACT family = {"family", true, sFamily == m_sROMName ? true : false, "", ""};
    family.sReason = std::string("the record is for the ROM family '") +
                     static_cast<const char*>(m_sROMName) + "', the machine's is '" +
                     static_cast<const char*>(sFamily) + "'";
    return family;
}

DVK_CHECK_FACT CROM_SYSTEM_BASE::CheckKernelMapping()
{
    // Only a result of exactly 1 from CheckKernel refuses; any other value passes.
    DVK_CHECK_FACT kernel = {"kernel", true, CheckKernel() != 1, "", ""};
    if (kernel.bPass)
        kernel.sReason = "the kernel maps every sector that is not skipped through /dev/mem";
    else
    {
        kernel.sMessage = MSG_KERNEL;
        kernel.sReason = std::string("the kernel cannot map a sector that is not skipped through "
                                     "/dev/mem: ") +
                         MSG_KERNEL;
    }
    return kernel;
}

// Cuts szVersion in place, so it must be a writable buffer with room for a terminator at index
// ROM_VERSION_TEXT_LENGTH. The cut text is what gets parsed and what the reason shows. szMessage
// is a format with one %s for the limit.
void CROM_SYSTEM_BASE::CompareWithOldest(DVK_CHECK_FACT& check, const char* szWhat, char* szVersion,
                                         const CStr& sOldest, const char* szMessage)
{
    DATESTRUCT dsVersion;
    DATESTRUCT dsLimit;
    // A version text is compared by its first ROM_VERSION_TEXT_LENGTH characters.
    szVersion[ROM_VERSION_TEXT_LENGTH] = '\0';
    ParseDateString(szVersion, dsVersion);
    ParseDateString(sOldest, dsLimit);
    // The test refuses only a date before the limit, so a version dated the same as sOldest
    // passes.
    check.bPass = !IsEarlierDate(dsVersion, dsLimit);
    check.sReason = std::string("the ") + szWhat + " " + szVersion +
                    (check.bPass ? " is not before" : " is before") + " the oldest allowed " +
                    szWhat + " " + static_cast<const char*>(sOldest);
    if (!check.bPass)
    {
        CStr sText;
        sText.Format(szMessage, static_cast<const char*>(sOldest));
        check.sMessage = static_cast<const char*>(sText);
    }
}

// With no limit in the record the check passes without asking for the image's date. With a limit
// set, a missing date refuses, because nothing shows that the image is new enough.
DVK_CHECK_FACT CROM_SYSTEM_BASE::CheckImageDate()
{
    DVK_CHECK_FACT imageDate = {"image-date", true, true, "", ""};
    char szNewVersion[ROM_NEWVERSION_SIZE] = "";
    if (m_sMinSourceROMVersion.IsEmpty())
        imageDate.sReason = "the record sets no oldest image date";
    else if (!GetNewVersion(szNewVersion))
    {
        // No sMessage is set here, so IsSupported returns 0 with no text; the explanation reaches
        // only the plan, through sReason.
        imageDate.bPass = false;
        imageDate.sReason = std::string("no image date to hold against the oldest allowed image "
                                        "date ") +
                            static_cast<const char*>(m_sMinSourceROMVersion) +
                            " (no image, or its header has no date)";
    }
    else
        CompareWithOldest(imageDate, "image date", szNewVersion, m_sMinSourceROMVersion,
                          MSG_IMAGE_DATE);
    return imageDate;
}

// Works as CheckImageDate does, but holds the firmware now on the machine against
// m_sMinTargetROMVersion.
DVK_CHECK_FACT CROM_SYSTEM_BASE::CheckInstalledDate()
{
    DVK_CHECK_FACT installedDate = {"installed-date", true, true, "", ""};
    char szCurrentVersion[ROM_CURVERSION_SIZE] = "";
    if (m_sMinTargetROMVersion.IsEmpty())
        installedDate.sReason = "the record sets no oldest installed date";
    else if (!GetCurrentVersion(szCurrentVersion))
    {
        // As with a missing image date, this refusal carries a reason but no message.
        installedDate.bPass = false;
        installedDate.sReason = "no installed date to hold against the oldest allowed one";
    }
    else
        CompareWithOldest(installedDate, "installed date", szCurrentVersion, m_sMinTargetROMVersion,
                          MSG_INSTALLED_DATE);
    return installedDate;
}

// Returns 1 when no check refuses, else 0. szMessage may be null; otherwise it must hold
// ROM_SUPPORT_MESSAGE_SIZE bytes. It is written only when the refusing check has a text, so a
// caller that prints it must set it beforehand.
int CROM_SYSTEM_BASE::IsSupported(char* szMessage)
{
    // The first check that refuses decides, with its text (the family's has none).
    typedef DVK_CHECK_FACT (CROM_SYSTEM_BASE::*PFNCHECK)();
    // The order decides which text is given: if both the kernel and the image date refuse, the
    // caller sees the kernel's text, and the dates are not looked at.
    const PFNCHECK checks[] = {
        &CROM_SYSTEM_BASE::CheckFamily, &CROM_SYSTEM_BASE::CheckKernelMapping,
        &CROM_SYSTEM_BASE::CheckImageDate, &CROM_SYSTEM_BASE::CheckInstalledDate};
    for (PFNCHECK pfnCheck : checks)
    {
        const DVK_CHECK_FACT check = (this->*pfnCheck)();
        if (check.bPass)
            continue;
        if (szMessage != nullptr && !check.sMessage.empty())
            DvkCopyText(szMessage, ROM_SUPPORT_MESSAGE_SIZE, check.sMessage.c_str());
        return 0;
    }
    return 1;
}

// Appends to checks without clearing it. A check added here must also go into the table in
// IsSupported, at the same place, or the plan and the update would disagree.
void CROM_SYSTEM_BASE::InspectSupport(std::vector<DVK_CHECK_FACT>& checks)
{
    checks.push_back(CheckFamily());
    checks.push_back(CheckKernelMapping());
    checks.push_back(CheckImageDate());
    checks.push_back(CheckInstalledDate());
}
