// CFlashStates: the walk through the attempts.
#include "FlashStates.h"

// Sorts the flash digests in the history into sound and partly written ones in a single walk, then
// answers lookups from the result. A record takes one step for the flash it found and, when
// completed, a second for the flash it left; m_bLeftSound carries the verdict on that result over
// to the flash the next attempt finds. The outcome depends on the order of the records, and the
// lookups change nothing.
CFlashStates::CFlashStates(const std::vector<DVK_HISTORY_RECORD>& records)
    : m_bAny(false), m_bLeftSound(true)
{
    long nStep = 0;
    for (const DVK_HISTORY_RECORD& record : records)
    {
        const std::string& sBefore = record.attempt.sFlashSha256;
        // Judged from the earlier records alone, so it must run before m_bAny and m_bLeftSound
        // change below.
        const bool bBeforeSound = IsFoundSound(sBefore) != 0;
        m_foundPartlyWritten.push_back(!bBeforeSound);
        if (!sBefore.empty())
        {
            if (bBeforeSound)
                m_sound[sBefore] = nStep;
            else
                m_partlyWritten.insert(sBefore);
        }
        nStep++;
        m_bAny = true;
        if (!record.bCompleted)
        {
            m_bLeftSound = false;
            continue;
        }
        const DVK_HISTORY_OUTCOME& outcome = record.outcome;
        const std::string& sAfter = outcome.sFlashSha256After;
        // Nothing erased or programmed: the flash is the one the attempt found.
        const bool bUntouched =
            outcome.nSectorsWritten == 0 && (sAfter.empty() || sAfter == sBefore) && bBeforeSound;
        if (sAfter.empty())
            m_bLeftSound = outcome.bVerified || bUntouched;
        else
        {
            m_bLeftSound = outcome.bVerified || bUntouched || m_sound.count(sAfter) != 0;
            // A known digest moves to the later step: found at step 0 and left verified, it ends
            // with recency 1.
            if (m_bLeftSound)
                m_sound[sAfter] = nStep;
            else
                m_partlyWritten.insert(sAfter);
        }
        nStep++;
    }
}

int CFlashStates::IsFoundSound(const std::string& sBefore) const
{
    if (!m_bAny || m_bLeftSound)
        return 1;
    return !sBefore.empty() && m_sound.count(sBefore) != 0 ? 1 : 0;
}

int CFlashStates::IsSound(const std::string& sSha256) const
{
    return m_sound.count(sSha256) != 0 ? 1 : 0;
}

int CFlashStates::IsPartlyWritten(const std::string& sSha256) const
{
    // A digest can be in both containers, as nothing is taken out of m_partlyWritten; m_sound then
    // decides.
    return m_sound.count(sSha256) == 0 && m_partlyWritten.count(sSha256) != 0 ? 1 : 0;
}

long CFlashStates::Recency(const std::string& sSha256) const
{
    auto it = m_sound.find(sSha256);
    return it == m_sound.end() ? -1 : it->second;
}

int CFlashStates::IsLeftPartlyWritten(const std::string& sSha256) const
{
    return IsFoundSound(sSha256) ? 0 : 1;
}

int CFlashStates::FoundPartlyWritten(size_t nRecord) const
{
    return nRecord < m_foundPartlyWritten.size() && m_foundPartlyWritten[nRecord] ? 1 : 0;
}

std::string CFlashStates::GetLatestSound() const
{
    std::string sLatest;
    long nLatest = -1;
    for (const auto& content : m_sound)
        if (content.second > nLatest)
        {
            nLatest = content.second;
            sLatest = content.first;
        }
    return sLatest;
}
