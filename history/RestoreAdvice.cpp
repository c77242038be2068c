// The restore advice: the newest backup of a sound flash content.
#include "RestoreAdvice.h"

#include "FlashStates.h"
#include "PrintableText.h"

// Both questions about backups are answered from a CFlashStates built from the records anew on
// each call, so the result reflects exactly the records passed in. The two text functions touch no
// state and only build a sentence, passing each string through DvkPrintableText.
int DvkChooseRestoreBackup(const std::vector<DVK_HISTORY_RECORD>& records,
                           const std::vector<DVK_BACKUP_CANDIDATE>& candidates)
{
    const CFlashStates states(records);
    int nChosen = -1;
    long nBest = -1;
    for (size_t i = 0; i < candidates.size(); i++)
    {
        const long nRecency = states.Recency(candidates[i].sSha256);
        // Strictly greater keeps the first of equals: recencies 3, 5, 5 choose index 1. A recency
        // of -1 never beats the start value, so when no candidate ranks higher the answer stays
        // -1.
        if (nRecency > nBest)
        {
            nBest = nRecency;
            nChosen = static_cast<int>(i);
        }
    }
    return nChosen;
}

int DvkIsLatestSoundContent(const std::vector<DVK_HISTORY_RECORD>& records,
                            const std::string& sSha256)
{
    const CFlashStates states(records);
    // The empty digest is ruled out first, so an unknown content cannot match an empty answer.
    return !sSha256.empty() && states.GetLatestSound() == sSha256 ? 1 : 0;
}

std::string DvkUnfinishedAttemptLine(const DVK_HISTORY_RECORD& record)
{
    // The texts come from a file: shown as the log may show them.
    return "An earlier update of the system firmware, started " +
           DvkPrintableText(record.attempt.sTime.c_str()) + " with the image " +
           DvkPrintableText(record.attempt.sImage.c_str()) +
           ", did not finish: the flash it left may hold a partly written image.";
}

std::string DvkPartlyWrittenBackupLine(const std::string& sBackup)
{
    return "The backup " + DvkPrintableText(sBackup.c_str()) +
           " holds a partly written image, not the firmware as it was before the update.";
}
