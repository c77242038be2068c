/*
 * Puts the backup's path into the outcome lines; only the restore command quotes it, so that a
 * shell reads it as one argument.
 */
#include "UpdateOutcome.h"

#include <ctype.h>
#include <string.h>

CStr DvkShellWord(const char* szText)
{
    // Null or empty text is not plain and comes out as a pair of quotes, which keeps its place as
    // an argument.
    int bPlain = szText != nullptr && *szText != '\0';
    for (const char* p = szText; bPlain && *p != '\0'; ++p)
        bPlain = isalnum(static_cast<unsigned char>(*p)) || strchr("/._-+,:@%", *p) != nullptr;
    if (bPlain)
        return CStr(szText);
    CStr sWord("'");
    for (const char* p = szText; p != nullptr && *p != '\0'; ++p)
    {
        // Single quotes cannot contain one, so it closes, escapes and reopens: a'b becomes
        // 'a'\''b'.
        if (*p == '\'')
            sWord += "'\\''";
        else
        {
            const char szChar[2] = {*p, '\0'};
            sWord += szChar;
        }
    }
    sWord += "'";
    return sWord;
}

CStr DvkRestoreCommand(const CStr& sBackupFile)
{
    return CStr("dvksetup --image ") + DvkShellWord(sBackupFile) + " --force --only-changed";
}

CStr DvkOutcomeBackupLine(const CStr& sBackupFile)
{
    return CStr("The firmware as it was before the update is saved in ") + sBackupFile + ".";
}

CStr DvkOutcomeRestoreLine(const CStr& sBackupFile)
{
    return CStr(DVK_OUTCOME_RESTORE_PREFIX) + DvkRestoreCommand(sBackupFile);
}
