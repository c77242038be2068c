#include "SessionFacts.h"

#include <unistd.h>
#include <vector>

#include "CommandLine.h"
#include "ImageSearch.h"
#include "PostUpdateStep.h"
#include "PrintableText.h"
#include "RomSystemBase.h"
#include "SessionWatch.h"
#include "UpdateOutcome.h"

void DvkGatherSessionImage(CComponent& component, DVK_SESSION_REPORT& report)
{
    report.image = DVK_SESSION_IMAGE();
    report.otherImages.clear();
    CROM_SYSTEM_BASE* pROM = dynamic_cast<CROM_SYSTEM_BASE*>(component.m_pROM);
    if (pROM == nullptr || !pROM->IsImageHeld())
        return;
    const CHeldImage& held = pROM->GetHeldImage();
    if (held.GetFile().empty())
        return;
    DVK_SESSION_IMAGE& image = report.image;
    image.sFile = held.GetFile();
    image.bFromOption = held.IsFromOption() != 0;
    CStr sDate;
    if (held.GetDate(sDate))
        image.sDate = static_cast<const char*>(sDate);
    if (pROM->IsSignatureJudged())
        image.sSignature = CImageSignature::StateName(pROM->GetImageSignature().m_nState);

    // The held image decompressed gives what the flash holds once it is written; the
    // inspection also names the entries of the same reading that were passed over.
    DVK_IMAGE_FACTS facts;
    std::vector<unsigned char> decompressed;
    // The held image is the one inspected: its digest is kept for the update to name it by.
    unsigned char abyDigest[DVK_SHA256_BYTES];
    const int bInspected = pROM->InspectImage(facts, &decompressed);
    // Asked after the decompression, which hashes the file meanwhile.
    if (held.IsWhole() && !held.GetBytes().empty())
        image.sFileSha256 = held.GetFileSha256();
    if (bInspected && !decompressed.empty() &&
        held.GetImageSha256(decompressed.data(), decompressed.size(), abyDigest))
        image.sSha256 = DvkSha256Hex(abyDigest);
    // The update flashes this decompression of the same held bytes instead of making its own.
    if (!image.sSha256.empty())
        held.KeepDecompressed(decompressed);
    // A signature file beside an image is no image, though its name may fit the pattern.
    static const std::string SIGNATURE_SUFFIX = ".minisig";
    for (const DVK_PASSED_NAME& passed : facts.passedOver)
    {
        const std::string& sName = passed.sName;
        const bool bSignature = sName.size() > SIGNATURE_SUFFIX.size() &&
                                sName.compare(sName.size() - SIGNATURE_SUFFIX.size(),
                                              std::string::npos, SIGNATURE_SUFFIX) == 0;
        if (!bSignature && DvkImageNameFits(facts.sPattern.c_str(), sName.c_str()))
            report.otherImages.push_back(passed);
    }
}

void DvkGatherInstallFacts(CComponent& component, DVK_SESSION_REPORT& report, bool& bBusy)
{
    bBusy = false;
    if (component.m_pROM == nullptr)
        return;
    CROM_BASE* pROM = component.m_pROM;
    report.sMessage = DvkPrintableText(static_cast<const char*>(pROM->GetMessage()));
    report.bWritten = pROM->WasFlashWritten() != 0;
    const CROM_SYSTEM_BASE* pSystem = dynamic_cast<const CROM_SYSTEM_BASE*>(pROM);
    bBusy = pSystem != nullptr && !pSystem->GetLockProblem().IsEmpty();
    // The restore line is the update's own notice; its command is what follows the prefix.
    const std::string sPrefix = DVK_OUTCOME_RESTORE_PREFIX;
    for (int nNotice = 0; nNotice < pROM->GetNoticeCount(); nNotice++)
    {
        int bConsole = 0;
        const std::string sNotice = static_cast<const char*>(pROM->GetNotice(nNotice, bConsole));
        if (sNotice.compare(0, sPrefix.size(), sPrefix) == 0)
            report.sRestoreCommand = sNotice.substr(sPrefix.size());
    }
    const POST_UPDATE_RESULT step = DvkLastPostUpdateStep();
    if (!report.bSummary)
        return; // the update stopped before its attempts: no post-update step was due
    report.bPostUpdateKnown = true;
    report.bPostUpdateRan = step.bRan != 0;
    if (!step.bRan)
        report.sPostUpdateStatus = "not-needed";
    else if (step.nStatus == POST_UPDATE_OK)
        report.sPostUpdateStatus = "ok";
    else if (step.nStatus == POST_UPDATE_KILLED)
        report.sPostUpdateStatus = "killed";
    else if (step.nStatus == POST_UPDATE_STOPPED)
        report.sPostUpdateStatus = "stopped";
    else
        report.sPostUpdateStatus = "failed";
}

const char* DvkSessionOutcome(int nState, bool bNoImage, bool bAttempted, bool bInstalled,
                              bool bDeclined, bool bBusy, bool bAttemptsMade, int nSignal)
{
    if (nSignal != 0)
        return "interrupted";
    if (bNoImage)
        return "no-image";
    if (bAttempted)
    {
        if (bInstalled)
            return "installed";
        if (bBusy)
            return "busy";
        // Refused before the first unlock (the image's checks, the limits), or failed
        // in the attempts.
        return bAttemptsMade ? "failed" : "refused";
    }
    if (bDeclined)
        return "declined";
    if (DvkStateInstallsNothing(nState))
        return "not-supported";
    return "up-to-date";
}

std::string DvkIsoTime(time_t t)
{
    struct tm local = {};
    if (localtime_r(&t, &local) == nullptr)
        return "unknown";
    char szTime[64];
    if (strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "unknown";
    // %z gives +hhmm; the extended form of ISO 8601 writes the zone as +hh:mm.
    std::string sTime = szTime;
    if (sTime.size() >= 5)
        sTime.insert(sTime.size() - 2, ":");
    return sTime;
}

std::string DvkHostName()
{
    char szHost[256] = "";
    if (gethostname(szHost, sizeof(szHost) - 1) != 0 || szHost[0] == '\0')
        return "unknown";
    return DvkPrintableText(szHost);
}

void DvkWriteSessionFacts(FILE* fp, const DVK_SESSION_REPORT& report, time_t t)
{
    fprintf(fp, "Program Version: dvksetup %s\n", DvkProgramVersion());
    fprintf(fp, "Host Name: %s\n", DvkHostName().c_str());
    fprintf(fp, "Session Time: %s\n", DvkIsoTime(t).c_str());
    const DVK_SESSION_IMAGE& image = report.image;
    if (!image.sFile.empty())
    {
        fprintf(fp, "Image Path: %s (%s)\n", DvkPrintableText(image.sFile.c_str()).c_str(),
                image.bFromOption ? "given by --image" : "found by the search");
        fprintf(fp, "Image SHA-256: %s\n",
                image.sFileSha256.empty() ? "not read" : image.sFileSha256.c_str());
    }
    for (const DVK_PASSED_NAME& other : report.otherImages)
        fprintf(fp, "Other Image Not Taken: %s (%s)\n",
                DvkPrintableText(other.sName.c_str()).c_str(),
                DvkPrintableText(other.sReason.c_str()).c_str());
}
