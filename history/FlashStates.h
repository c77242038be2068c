// CFlashStates: the flash contents the history knows, named by their SHA-256, each either
// sound or partly written. A content is partly written when an attempt that failed or never
// finished left it behind; it is sound when no such attempt did: the flash as the first
// recorded attempt found it, what a verified attempt or one that wrote nothing left, and
// the flash as an attempt found it after one that ended sound. A content the history
// records both ways (a failed attempt that left the bytes of a sound state) is sound.
//
// The walk goes through the attempts in the file's order. What an attempt that never
// finished left is not recorded: the next attempt's flash counts as left by it, sound only
// when it equals a content known to be sound (a run killed before its first erase). The
// same holds after a failed attempt whose flash afterwards was not read. An attempt still
// under way counts as one that has not finished.
#ifndef DVK_FLASHSTATES_H
#define DVK_FLASHSTATES_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "HistoryRecord.h"

class CFlashStates
{
public:
    explicit CFlashStates(const std::vector<DVK_HISTORY_RECORD>& records);

    // 1 when the history knows the content sSha256 as sound.
    int IsSound(const std::string& sSha256) const;
    // 1 when the history knows the content sSha256 only as partly written.
    int IsPartlyWritten(const std::string& sSha256) const;
    // When a sound content was last the flash, growing through the history; -1 for a
    // content not known as sound.
    long Recency(const std::string& sSha256) const;
    // The sound content the flash held last (empty when none is known): the firmware as it
    // was before the failed or unfinished attempts since.
    std::string GetLatestSound() const;

    // For the flash a new run finds (sSha256, empty when it could not be hashed), over the
    // records before that run's own attempt: 1 when the last attempt left it partly written,
    // so that a backup of it is no copy of the firmware as it was. 0 when it is sound, or
    // nothing is recorded.
    int IsLeftPartlyWritten(const std::string& sSha256) const;
    // 1 when the attempt of records[nRecord] found a flash that the attempt before it left
    // partly written (its backup, if any, then copies that flash).
    int FoundPartlyWritten(size_t nRecord) const;

private:
    int IsFoundSound(const std::string& sBefore) const;

    std::map<std::string, long> m_sound; // content -> recency
    std::set<std::string> m_partlyWritten;
    std::vector<bool> m_foundPartlyWritten; // per record
    bool m_bAny;                            // an attempt was walked
    bool m_bLeftSound;                      // the last attempt left a sound flash
};

#endif
