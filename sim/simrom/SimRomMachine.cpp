/*
 * Keeps the simulated ROM's state in small text files, opened afresh on each call, so that it
 * carries over from one process to the next. CountCall and SetLocked write their file anew through
 * ReplaceFile, whereas Journal appends to its own.
 */
#include "SimRomMachine.h"

#include "SimRomFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char CSimRomMachine::FAULTS_FILE[] = "/dvksim/faults";
const char CSimRomMachine::JOURNAL_FILE[] = "/dvksim/journal";

namespace
{

const char CALLS_PATH[] = "/dvksim/" SIM_ROM_CALLS_FILE;
// The temporary file sits in the same directory as its target because rename cannot cross file
// systems.
const char CALLS_TEMP_PATH[] = "/dvksim/" SIM_ROM_CALLS_FILE ".new";
const char LOCK_PATH[] = "/dvksim/" SIM_ROM_LOCK_FILE;
const char LOCK_TEMP_PATH[] = "/dvksim/" SIM_ROM_LOCK_FILE ".new";

int WriteAll(int nFd, const char* pText, size_t nLength)
{
    while (nLength > 0)
    {
        ssize_t nDone = write(nFd, pText, nLength);
        if (nDone < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, otherwise the loop could spin forever.
        if (nDone <= 0)
            return 0;
        pText += nDone;
        nLength -= static_cast<size_t>(nDone);
    }
    return 1;
}

// Replaces a state file as a whole: a new file, renamed over the old one, so that a
// process killed half-way leaves the old state.
int ReplaceFile(const char* szPath, const char* szTempPath, const char* szText)
{
    // O_TRUNC empties a temporary file left by a killed process; O_NOFOLLOW makes the open fail
    // when the name is a symbolic link.
    int nFd = open(szTempPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0)
        return 0;
    int bOk = WriteAll(nFd, szText, strlen(szText));
    // close stands first in the condition so that the descriptor is closed even after a failed
    // write.
    bOk = close(nFd) == 0 && bOk;
    if (bOk && rename(szTempPath, szPath) == 0)
        return 1;
    unlink(szTempPath);
    return 0;
}

} // namespace

int CSimRomMachine::IsInside()
{
    struct stat info;
    // On real hardware /dev/mem is a character device, so the test gives 0 there, as it does when
    // stat fails.
    return stat("/dev/mem", &info) == 0 && S_ISREG(info.st_mode);
}

int CSimRomMachine::CountCall(int nCall, unsigned long& ulNumber)
{
    static const char* const CALL_NAMES[SIM_ROM_CALL_COUNT] = SIM_ROM_CALL_NAMES;
    if (nCall < 0 || nCall >= SIM_ROM_CALL_COUNT)
        return 0;
    unsigned long aulCounts[SIM_ROM_CALL_COUNT] = {};
    FILE* pFile = fopen(CALLS_PATH, "re");
    // Only a missing file means counts of 0; after another error, going on would overwrite the
    // real counts.
    if (pFile == nullptr && errno != ENOENT)
        return 0;
    if (pFile != nullptr)
    {
        char szLine[128];
        while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        {
            for (int i = 0; i < SIM_ROM_CALL_COUNT; ++i)
            {
                size_t nName = strlen(CALL_NAMES[i]);
                // The '=' must follow the name directly: "unlock=4" matches at length 6 and
                // strtoul reads 4, stopping at the newline.
                if (strncmp(szLine, CALL_NAMES[i], nName) == 0 && szLine[nName] == '=')
                    aulCounts[i] = strtoul(szLine + nName + 1, nullptr, 10);
            }
        }
        fclose(pFile);
    }
    // Set before the file is written, so the number counts only when the method returns 1.
    ulNumber = ++aulCounts[nCall];
    char szText[256];
    int nLength = 0;
    for (int i = 0; i < SIM_ROM_CALL_COUNT; ++i)
        nLength += snprintf(szText + nLength, sizeof(szText) - static_cast<size_t>(nLength),
                            "%s=%lu\n", CALL_NAMES[i], aulCounts[i]);
    return ReplaceFile(CALLS_PATH, CALLS_TEMP_PATH, szText);
}

int CSimRomMachine::SetLocked(int bLocked)
{
    return ReplaceFile(LOCK_PATH, LOCK_TEMP_PATH,
                       bLocked ? SIM_ROM_LOCKED_TEXT "\n" : SIM_ROM_UNLOCKED_TEXT "\n");
}

void CSimRomMachine::Journal(const char* szLine)
{
    char szText[512];
    int nLength = snprintf(szText, sizeof(szText), "%s\n", szLine);
    if (nLength <= 0)
        return;
    // snprintf returns the full length wanted: a line of 600 characters gives 601, which is cut to
    // 511 with the newline put at index 510, so the next entry still starts on its own line.
    if (static_cast<size_t>(nLength) >= sizeof(szText))
    {
        nLength = static_cast<int>(sizeof(szText)) - 1;
        szText[nLength - 1] = '\n';
    }
    int nFd = open(JOURNAL_FILE, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (nFd < 0)
        return;
    if (!WriteAll(nFd, szText, static_cast<size_t>(nLength)))
    {
        // a record only: a short write changes no result
    }
    close(nFd);
}
