// CProgressLine: the update's progress as one line on a terminal, for the
// person at the console. Each report redraws the line in place (a carriage
// return, the new text, blanks over the rest of the old one); Clear, or the
// destructor, blanks it out again and leaves the cursor at its start, so the
// text that follows begins on a clean line. The line never ends a line. When
// the update told what its attempts came to, Clear leaves that on the screen
// instead: one summary line, ended.
#ifndef DVK_PROGRESSLINE_H
#define DVK_PROGRESSLINE_H

#include <stdio.h>

#include "Str.h"
#include "progress.h"

// The longest line drawn, so that it fits a terminal of 80 columns without
// wrapping (a wrapped line cannot be redrawn in place).
#define DVK_PROGRESS_LINE_WIDTH 79

class CProgressLine : public CProgressObserver
{
public:
    // A monotonic clock in milliseconds.
    typedef long long (*PFNMILLISECONDS)();

    // Draws on pOut (nothing at all when it is null). The elapsed time counts
    // from construction, by pfnClock or, when that is null, the system's
    // monotonic clock.
    explicit CProgressLine(FILE* pOut, PFNMILLISECONDS pfnClock = nullptr);
    ~CProgressLine() override;
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    void OnProgress(const DVK_PROGRESS& progress) override;
    void OnSummary(const DVK_UPDATE_SUMMARY& summary) override;
    // Blanks out the line drawn, if any, and writes the summary line, if one
    // was told and not yet written.
    void Clear();

    // The text of the line, e.g. "attempt 1/3, program, sector 3/8, 29 %, 0:02";
    // the backup, which belongs to no attempt and has no sectors to show, reads
    // "backup, 0 %, 0:00". Cut to DVK_PROGRESS_LINE_WIDTH characters.
    static CStr FormatLine(const DVK_PROGRESS& progress, long lElapsedSeconds);
    // The summary line without its line break, e.g. "flash written and
    // verified: 7 sectors written, 1 skipped, backup
    // /var/drovik/backup/DVKW1901.0AF, 0:42"; when only changed sectors were
    // written, "N already held the image" follows the skipped ones.
    static CStr FormatSummary(const DVK_UPDATE_SUMMARY& summary, long lElapsedSeconds);

private:
    long long Now() const;

    FILE* m_pOut;
    PFNMILLISECONDS m_pfnClock;
    long long m_llStart;
    CStr m_sShown;  // the text on the terminal now, empty when none
    int m_bSummary; // a summary was told and is not yet written
    DVK_UPDATE_SUMMARY m_summary;
    CStr m_sBackupFile; // the summary's backup file, kept beyond the call
};

#endif
