/*
 * Sorts a stat result into absent, comparable or not comparable, and later checks a new stat
 * result against that record. Whatever is in doubt stays KIND_NONE, which Matches answers with
 * false, so the caller reads the file again.
 */
#include "SimFileStamp.h"

#include <errno.h>

namespace
{

const int64_t NANOSECONDS_PER_SECOND = 1000000000;

int64_t Nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<int64_t>(time.tv_nsec);
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

void CSimFileStamp::Take(int nStatResult, int nStatErrno, const struct stat& info,
                         const struct timespec& readAt)
{
    m_nKind = KIND_NONE;
    if (nStatResult != 0)
    {
        if (nStatErrno == ENOENT)
            m_nKind = KIND_ABSENT;
        return;
    }
    // With a change time of exactly 10 s and a reading at 11.5 s, the slack is 2 s and 10 > 9.5,
    // so no record is kept; a reading at 12 s gives 10 > 10, which is false, and the file is
    // recorded.
    const int64_t nSlack =
        info.st_ctim.tv_nsec != 0 ? RACY_NANOSECONDS : 2 * NANOSECONDS_PER_SECOND;
    if (Nanoseconds(info.st_ctim) > Nanoseconds(readAt) - nSlack)
        return; // changed too recently to tell a later change by its times
    m_nKind = KIND_FILE;
    m_nDevice = info.st_dev;
    m_nInode = info.st_ino;
    m_nSize = info.st_size;
    m_modified = info.st_mtim;
    m_changed = info.st_ctim;
}

bool CSimFileStamp::Matches(int nStatResult, int nStatErrno, const struct stat& info) const
{
    if (m_nKind == KIND_ABSENT)
        return nStatResult != 0 && nStatErrno == ENOENT;
    return m_nKind == KIND_FILE && nStatResult == 0 && info.st_dev == m_nDevice &&
           info.st_ino == m_nInode && info.st_size == m_nSize &&
           SameTime(info.st_mtim, m_modified) && SameTime(info.st_ctim, m_changed);
}
