// CUpdateHistory: the folder, the file and the lines an update appends.
#include "UpdateHistory.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "FileIo.h"
#include "JsonWriter.h"
#include "LockHolder.h"
#include "Sha256.h"

#ifndef DVK_VERSION
#define DVK_VERSION "unknown"
#endif

namespace
{

const mode_t HISTORY_FOLDER_MODE = 0750;
const mode_t HISTORY_FILE_MODE = 0640;
// The group of the log rotation, which lets the administrators' group read the file.
const char HISTORY_GROUP[] = "adm";
// The version of the lines' format (the "schema" member).
const int HISTORY_SCHEMA = 1;

// The writer's indented document as one line: every line break with the indentation after
// it goes (texts hold none: the writer escapes them), a blank after a comma stays.
std::string OneLine(const std::string& sDocument)
{
    std::string sLine;
    for (size_t i = 0; i < sDocument.size(); i++)
    {
        if (sDocument[i] != '\n')
        {
            sLine += sDocument[i];
            continue;
        }
        while (i + 1 < sDocument.size() && sDocument[i + 1] == ' ')
            i++;
        if (!sLine.empty() && sLine.back() == ',')
            sLine += ' ';
    }
    return sLine;
}

// A new attempt id: 32 hexadecimal digits, random; the time and process when the kernel
// gives no random bytes.
std::string NewAttemptId()
{
    unsigned char bytes[16];
    ssize_t nGot;
    do
        nGot = getrandom(bytes, sizeof(bytes), GRND_NONBLOCK);
    while (nGot < 0 && errno == EINTR);
    char szId[64];
    if (nGot == static_cast<ssize_t>(sizeof(bytes)))
    {
        for (size_t i = 0; i < sizeof(bytes); i++)
            snprintf(szId + 2 * i, 3, "%02x", bytes[i]);
        return szId;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    snprintf(szId, sizeof(szId), "%llx%09ld-%ld", static_cast<unsigned long long>(now.tv_sec),
             now.tv_nsec, static_cast<long>(getpid()));
    return szId;
}

// Gives the file nFile to nOwner and the log rotation's group, when the system has that
// group and the process may change owners; otherwise it stays as it was made.
void SetGroup(int nFile, uid_t nOwner)
{
    const struct group* pGroup = getgrnam(HISTORY_GROUP);
    if (pGroup != nullptr)
        (void)!fchown(nFile, nOwner, pGroup->gr_gid);
}

void MemberOrNull(CJsonWriter& json, const char* szKey, const std::string& sValue)
{
    if (sValue.empty())
        json.Member(szKey, static_cast<const char*>(nullptr));
    else
        json.Member(szKey, sValue);
}

// Why the history folder, found as st, is not written in; empty when it is fit.
std::string FolderRefusal(const struct stat& st, uid_t nOwner)
{
    if (st.st_uid != nOwner)
        return " is not owned by root.";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return " is writable by group or others.";
    return std::string();
}

// Why the history file, found as st, is not written; empty when it is fit.
std::string FileRefusal(const struct stat& st, uid_t nOwner)
{
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_nlink != 1)
        return "it has more than one link";
    if (st.st_uid != nOwner)
        return "it is not owned by root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it is writable by group or others";
    return std::string();
}

} // namespace

CUpdateHistory::CUpdateHistory(const char* szPath, uid_t nOwner)
    : m_sPath(szPath != nullptr ? szPath : DVK_HISTORY_PATH), m_nOwner(nOwner)
{
    const size_t nSlash = m_sPath.rfind('/');
    m_sFolder = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : m_sPath.substr(0, nSlash);
}

int CUpdateHistory::Fail(const std::string& sWhy)
{
    m_sMessage = sWhy;
    return 0;
}

std::string CUpdateHistory::TimeNow()
{
    const time_t now = time(nullptr);
    struct tm local;
    char szTime[64];
    if (localtime_r(&now, &local) == nullptr ||
        strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return std::string();
    // ISO 8601's extended form writes the offset as +01:00, strftime's %z as +0100.
    std::string sTime = szTime;
    if (sTime.size() >= 5)
        sTime.insert(sTime.size() - 2, ":");
    return sTime;
}

int CUpdateHistory::OpenFolder()
{
    bool bCreated = false;
    std::string sWrong;
    if (mkdir(m_sFolder.c_str(), HISTORY_FOLDER_MODE) == 0)
        bCreated = true;
    else if (errno != EEXIST)
        sWrong = std::string(" could not be made: ") + strerror(errno);
    // The folder, once open, is what the file is opened in: a folder put in its place after
    // the checks is never written.
    int nFolder = -1;
    if (sWrong.empty())
    {
        nFolder = open(m_sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int nErrno = errno;
        struct stat stLink;
        if (nFolder < 0 && lstat(m_sFolder.c_str(), &stLink) == 0 && !S_ISDIR(stLink.st_mode))
            sWrong = " is not a folder.";
        else if (nFolder < 0)
            sWrong = std::string(" cannot be opened: ") + strerror(nErrno);
    }
    struct stat st;
    if (sWrong.empty())
    {
        // A folder made now: the umask may have taken bits off; the log rotation's group may
        // reach the file in it (without CAP_CHOWN the group stays the creator's).
        if (bCreated)
            SetGroup(nFolder, m_nOwner);
        if ((bCreated && fchmod(nFolder, HISTORY_FOLDER_MODE) != 0) || fstat(nFolder, &st) != 0)
            sWrong = std::string(" cannot be examined: ") + strerror(errno);
        else
            sWrong = FolderRefusal(st, m_nOwner);
    }
    if (sWrong.empty())
        return nFolder;
    if (nFolder >= 0)
        close(nFolder);
    Fail("The history folder " + m_sFolder + sWrong);
    return -1;
}

int CUpdateHistory::OpenForAppend()
{
    const int nFolder = OpenFolder();
    if (nFolder < 0)
        return -1;
    const std::string sName = m_sPath.substr(m_sPath.rfind('/') + 1);
    // Read and write: the append looks at the last byte first.
    const int nFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int nFile = openat(nFolder, sName.c_str(), nFlags | O_CREAT | O_EXCL, HISTORY_FILE_MODE);
    int nErrno = errno;
    if (nFile >= 0)
    {
        // Created now: the mode whatever the umask, and the log rotation's group (without
        // CAP_CHOWN the group stays the creator's); the new name lasts once the folder is on
        // disk.
        SetGroup(nFile, m_nOwner);
        if (fchmod(nFile, HISTORY_FILE_MODE) != 0 || fsync(nFolder) != 0)
        {
            nErrno = errno;
            close(nFile);
            close(nFolder);
            Fail("The history " + m_sPath + " could not be set up: " + strerror(nErrno));
            return -1;
        }
    }
    else if (nErrno == EEXIST)
    {
        nFile = openat(nFolder, sName.c_str(), nFlags);
        nErrno = errno;
    }
    close(nFolder);
    if (nFile < 0)
    {
        Fail("The history " + m_sPath + " could not be opened: " +
             (nErrno == ELOOP ? "Is a symbolic link" : strerror(nErrno)));
        return -1;
    }
    struct stat st;
    std::string sWrong;
    if (fstat(nFile, &st) != 0)
        sWrong = strerror(errno);
    else
        sWrong = FileRefusal(st, m_nOwner);
    if (!sWrong.empty())
    {
        close(nFile);
        Fail("The history " + m_sPath + " is refused: " + sWrong + ".");
        return -1;
    }
    return nFile;
}

int CUpdateHistory::CheckWritable()
{
    m_sMessage.clear();
    // The folder: made by the first attempt when missing, else opened for reading.
    struct stat st;
    if (lstat(m_sFolder.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return Fail("The history folder " + m_sFolder +
                        " cannot be opened: " + strerror(errno));
        const size_t nSlash = m_sFolder.rfind('/');
        const std::string sParent = nSlash == 0 ? "/" : m_sFolder.substr(0, nSlash);
        if (access(sParent.c_str(), W_OK | X_OK) != 0)
            return Fail("The history folder " + m_sFolder +
                        " could not be made: " + strerror(errno));
        return 1;
    }
    if (!S_ISDIR(st.st_mode))
        return Fail("The history folder " + m_sFolder + " is not a folder.");
    if (access(m_sFolder.c_str(), R_OK | X_OK) != 0)
        return Fail("The history folder " + m_sFolder + " cannot be opened: " + strerror(errno));
    const std::string sFolderWrong = FolderRefusal(st, m_nOwner);
    if (!sFolderWrong.empty())
        return Fail("The history folder " + m_sFolder + sFolderWrong);
    // The file: made in the folder when missing, else opened for reading and appending.
    if (lstat(m_sPath.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
            return Fail("The history " + m_sPath + " could not be opened: " + strerror(errno));
        if (access(m_sFolder.c_str(), W_OK | X_OK) != 0)
            return Fail("The history " + m_sPath + " could not be opened: " + strerror(errno));
        return 1;
    }
    if (S_ISLNK(st.st_mode))
        return Fail("The history " + m_sPath + " could not be opened: Is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return Fail("The history " + m_sPath + " could not be opened: " + strerror(EISDIR));
    if (access(m_sPath.c_str(), R_OK | W_OK) != 0)
        return Fail("The history " + m_sPath + " could not be opened: " + strerror(errno));
    const std::string sWrong = FileRefusal(st, m_nOwner);
    if (!sWrong.empty())
        return Fail("The history " + m_sPath + " is refused: " + sWrong + ".");
    return 1;
}

int CUpdateHistory::Append(const std::string& sLine)
{
    const int nFile = OpenForAppend();
    if (nFile < 0)
        return 0;
    // A line cut short by a power loss ends without its line break: the new line starts on
    // a line of its own, and the cut one is reported by the reader.
    std::string sText = sLine + "\n";
    struct stat st;
    char cLast = '\n';
    if (fstat(nFile, &st) == 0 && st.st_size > 0 &&
        DvkReadAllAt(nFile, &cLast, 1, static_cast<unsigned long long>(st.st_size - 1)) != 1)
        cLast = '\n';
    if (cLast != '\n')
        sText.insert(0, "\n");
    // One write of the whole line: appends of regular files are not interleaved.
    int nWritten = DvkWriteAll(nFile, sText.data(), sText.size());
    int nErrno = errno;
    if (nWritten == 1 && fsync(nFile) != 0)
    {
        nWritten = 0;
        nErrno = errno;
    }
    if (close(nFile) != 0 && nWritten == 1)
    {
        nWritten = 0;
        nErrno = errno;
    }
    if (nWritten != 1)
        return Fail("The history " + m_sPath + " could not be written: " + strerror(nErrno));
    m_sMessage.clear();
    return 1;
}

int CUpdateHistory::BeginAttempt(DVK_HISTORY_ATTEMPT& attempt)
{
    // What the reader would refuse is never written.
    for (const std::string* pDigest :
         {&attempt.sImageSha256, &attempt.sFlashSha256, &attempt.sBackupSha256})
        if (!pDigest->empty() && !CSha256::IsDigest(*pDigest))
            return Fail("A SHA-256 of the attempt is not a digest: " + *pDigest);
    attempt.sId = NewAttemptId();
    attempt.sTime = TimeNow();
    if (attempt.sVersion.empty())
        attempt.sVersion = DVK_VERSION;
    attempt.nPid = getpid();
    attempt.nPidStart = DvkProcessStartTime(attempt.nPid);
    attempt.sBootId = DvkBootId();

    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", HISTORY_SCHEMA);
    json.Member("id", attempt.sId);
    json.Member("state", DVK_HISTORY_PENDING);
    json.Member("time", attempt.sTime);
    json.Member("version", attempt.sVersion);
    json.Member("pid", attempt.nPid);
    json.Member("pid_start", attempt.nPidStart);
    MemberOrNull(json, "boot_id", attempt.sBootId);
    json.Member("image", attempt.sImage);
    MemberOrNull(json, "image_date", attempt.sImageDate);
    MemberOrNull(json, "image_sha256", attempt.sImageSha256);
    MemberOrNull(json, "flash_sha256", attempt.sFlashSha256);
    MemberOrNull(json, "backup", attempt.sBackup);
    MemberOrNull(json, "backup_sha256", attempt.sBackupSha256);
    json.EndObject();
    if (!Append(OneLine(json.Text())))
        return 0;
    m_sId = attempt.sId;
    return 1;
}

int CUpdateHistory::Complete(DVK_HISTORY_OUTCOME& outcome)
{
    if (m_sId.empty())
        return Fail("No attempt was begun in the history " + m_sPath + ".");
    if (outcome.sState != DVK_HISTORY_INSTALLED && outcome.sState != DVK_HISTORY_FAILED &&
        outcome.sState != DVK_HISTORY_INTERRUPTED)
        return Fail("An attempt cannot end in the state \"" + outcome.sState + "\".");
    // What the reader would refuse is never written.
    if (outcome.nExitStatus < 0 || outcome.nExitStatus > 255 || outcome.nAttempts < 0 ||
        outcome.nAttempts > 1000 || outcome.nSectorsWritten < 0)
        return Fail("An attempt cannot end with a negative count or an exit status above 255.");
    if (!outcome.sFlashSha256After.empty() && !CSha256::IsDigest(outcome.sFlashSha256After))
        return Fail("The flash's SHA-256 after the attempt is not a digest.");
    outcome.sTime = TimeNow();
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", HISTORY_SCHEMA);
    json.Member("id", m_sId);
    json.Member("state", outcome.sState);
    json.Member("time", outcome.sTime);
    json.Member("exit_status", outcome.nExitStatus);
    json.Member("attempts", outcome.nAttempts);
    json.Member("sectors_written", outcome.nSectorsWritten);
    MemberOrNull(json, "flash_sha256_after", outcome.sFlashSha256After);
    json.Member("verified", outcome.bVerified);
    json.EndObject();
    if (!Append(OneLine(json.Text())))
        return 0;
    m_sId.clear();
    return 1;
}
