/*
 * Makes another process wait inside its open until a test's action has run, by answering fanotify
 * permission events from a thread of its own. The constructor marks the path, makes a stop pipe
 * and starts Serve, which counts the opens of other processes, runs the action at the chosen one
 * and then answers. The destructor wakes that thread through the pipe and joins it before it
 * closes the descriptors. m_nGroup stays -1 when the setup fails, and both IsWatching and the
 * destructor go by that.
 */
#include "OpenHold.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace
{

// A permission group: its events wait for the answer of whoever reads them.
int MakeGroup(bool bFolder)
{
    // These open flags apply to the descriptor each event carries. A folder cannot be opened for
    // writing, hence the read-only form.
    return fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                         (bFolder ? O_RDONLY : O_RDWR) | O_LARGEFILE | O_CLOEXEC);
}

} // namespace

bool COpenHold::IsAvailable(std::string& sWhy)
{
    const int nGroup = MakeGroup(false);
    if (nGroup < 0)
    {
        sWhy = std::string("fanotify_init: ") + strerror(errno);
        return false;
    }
    close(nGroup);
    return true;
}

COpenHold::COpenHold(const std::string& sPath, int nOpen, ACTION action)
    : m_nGroup(-1), m_nStop{-1, -1}, m_nOpen(nOpen), m_action(std::move(action)), m_nOpens(0),
      m_bActed(false)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0)
    {
        m_sProblem = sPath + ": " + strerror(errno);
        return;
    }
    const bool bFolder = S_ISDIR(st.st_mode);
    int nGroup = MakeGroup(bFolder);
    if (nGroup < 0)
    {
        m_sProblem = std::string("fanotify_init: ") + strerror(errno);
        return;
    }
    // The inode itself, wherever it is reached from: the simulated server binds the
    // folder into its sandbox.
    const uint64_t ullMask = FAN_OPEN_PERM | (bFolder ? FAN_ONDIR : 0);
    if (fanotify_mark(nGroup, FAN_MARK_ADD, ullMask, AT_FDCWD, sPath.c_str()) != 0 ||
        pipe2(m_nStop, O_CLOEXEC) != 0)
    {
        m_sProblem = std::string("fanotify_mark: ") + strerror(errno);
        close(nGroup);
        return;
    }
    // Set before the thread starts, because Serve reads it without a lock.
    m_nGroup = nGroup;
    m_thread = std::thread([this] { Serve(); });
}

COpenHold::~COpenHold()
{
    if (m_nGroup < 0)
        return;
    const char c = 0;
    ssize_t nWritten = write(m_nStop[1], &c, 1);
    (void)nWritten;
    m_thread.join();
    // Closing the group lets every open it still holds go on.
    close(m_nGroup);
    close(m_nStop[0]);
    close(m_nStop[1]);
}

void COpenHold::Serve()
{
    std::vector<char> buffer(64 * 1024);
    const pid_t nSelf = getpid();
    for (;;)
    {
        struct pollfd fds[2] = {{m_nGroup, POLLIN, 0}, {m_nStop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const ssize_t nRead = read(m_nGroup, buffer.data(), buffer.size());
        // The group is non-blocking, so a read with nothing to fetch returns here and goes back to
        // poll.
        if (nRead <= 0)
            continue;
        const struct fanotify_event_metadata* pEvent =
            reinterpret_cast<const struct fanotify_event_metadata*>(buffer.data());
        ssize_t nLeft = nRead;
        while (FAN_EVENT_OK(pEvent, nLeft))
        {
            if ((pEvent->mask & FAN_OPEN_PERM) != 0)
            {
                // The test's own opens (its action's, say) go on at once and do not count.
                if (pEvent->pid != nSelf)
                {
                    // Counts from 1: with m_nOpen 2 the first open passes and the second runs the
                    // action.
                    const int nThis = ++m_nOpens;
                    if (nThis == m_nOpen && m_action)
                    {
                        m_action(pEvent->fd);
                        m_bActed = true;
                    }
                }
                // The opener sleeps until this answer is written, so the action must come before
                // it. The kernel finds the event by its descriptor, which therefore stays open
                // until after the write.
                struct fanotify_response response = {pEvent->fd, FAN_ALLOW};
                ssize_t nWritten = write(m_nGroup, &response, sizeof(response));
                (void)nWritten;
            }
            // Each event brings a new descriptor into this process, and they would pile up if left
            // open.
            if (pEvent->fd >= 0)
                close(pEvent->fd);
            pEvent = FAN_EVENT_NEXT(pEvent, nLeft);
        }
    }
}
