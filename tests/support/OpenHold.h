// COpenHold: holds the opens of one file or folder with a fanotify permission watch
// (FAN_OPEN_PERM), so that a test changes the file at an exact point of another
// program's work: the nth open by another process waits until the test's action has run,
// then goes on. An inotify watcher only learns of an open after it happened and races
// the program; a permission event makes the program wait.
#ifndef DVK_OPENHOLD_H
#define DVK_OPENHOLD_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class COpenHold
{
public:
    // The action gets the open's file descriptor (read-write for a file, read-only for a
    // folder): changes made through it start no event of their own.
    typedef std::function<void(int nFile)> ACTION;

    // Watches sPath; at the nOpen-th open (from 1) by another process, runs action
    // before that open may go on. Every other open goes on at once.
    COpenHold(const std::string& sPath, int nOpen, ACTION action);
    // Ends the watch; an open still waiting goes on.
    ~COpenHold();
    COpenHold(const COpenHold&) = delete;
    COpenHold& operator=(const COpenHold&) = delete;

    // 1 when the watch stands; else 0 with the reason in GetProblem.
    int IsWatching() const { return m_nGroup >= 0; }
    const std::string& GetProblem() const { return m_sProblem; }
    // Opens by other processes so far, and whether the action ran.
    int GetOpens() const { return m_nOpens.load(); }
    bool HasActed() const { return m_bActed.load(); }

    // Whether this process may make permission watches (fanotify, CAP_SYS_ADMIN); the
    // reason when it may not.
    static bool IsAvailable(std::string& sWhy);

private:
    void Serve();

    int m_nGroup;
    int m_nStop[2];
    int m_nOpen;
    ACTION m_action;
    std::string m_sProblem;
    std::atomic<int> m_nOpens;
    std::atomic<bool> m_bActed;
    std::thread m_thread;
};

#endif
