// update_signal_probe process|group|flood SIGNAL -- CMD ARGS...: runs CMD (the setup
// program) in a process group of its own inside the simulated server. Once
// /dvksim/paused exists (made by the faulty flash driver's or a post-update stub's pause)
// it notes "test: SIGNAL" in the journal, sends the signal number SIGNAL to CMD's process
// or to its whole group, and creates /dvksim/resume, which ends the pause. flood sends
// SIGALRM to CMD's process every millisecond instead, from the pause until the journal
// shows the first lock of the ROM. Writes how CMD ended to /dvksim/probe-result, "exited
// with status N" or "killed by signal N", so that the test outside tells an exit with
// status 128 + N from a death by signal N; exits with CMD's status, 128 + the signal when
// it was killed, 127 when CMD could not be started or nothing paused.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "DvkSandbox.h"

namespace
{

const char JOURNAL_FILE[] = "/dvksim/journal";
const char PAUSED_FILE[] = "/dvksim/paused";
const char RESUME_FILE[] = "/dvksim/resume";
const char RESULT_FILE[] = "/dvksim/probe-result";

void Append(const char* szPath, const std::string& sText)
{
    const int nFd = open(szPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nFd < 0)
        return;
    if (write(nFd, sText.data(), sText.size()) != static_cast<ssize_t>(sText.size()))
    {
        // the test then finds the text missing
    }
    close(nFd);
}

bool JournalHas(const char* szText)
{
    FILE* pFile = fopen(JOURNAL_FILE, "re");
    if (pFile == nullptr)
        return false;
    char szLine[256];
    bool bFound = false;
    while (!bFound && fgets(szLine, sizeof(szLine), pFile) != nullptr)
        bFound = strncmp(szLine, szText, strlen(szText)) == 0;
    fclose(pFile);
    return bFound;
}

void SleepMillisecond()
{
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

// 1 once CMD has ended (its status in *pStatus).
int Ended(pid_t nChild, int* pStatus)
{
    return waitpid(nChild, pStatus, WNOHANG) == nChild;
}

} // namespace

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 5 || strcmp(argv[3], "--") != 0)
    {
        fprintf(stderr, "usage: update_signal_probe process|group|flood SIGNAL -- CMD...\n");
        return 127;
    }
    const std::string sTarget = argv[1];
    const int nSignal = atoi(argv[2]);
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        setpgid(0, 0);
        execv(argv[4], argv + 4);
        _exit(127);
    }
    if (nChild < 0)
        return 127;
    setpgid(nChild, nChild);

    int nStatus = 0;
    bool bEnded = false;
    for (int i = 0; i < 60000 && !(bEnded = Ended(nChild, &nStatus)); i++)
    {
        if (access(PAUSED_FILE, F_OK) == 0)
            break;
        SleepMillisecond();
    }
    if (!bEnded)
    {
        Append(JOURNAL_FILE, "test: " + std::to_string(nSignal) + "\n");
        if (sTarget == "group")
            kill(-nChild, nSignal);
        else
            kill(nChild, nSignal);
        Append(RESUME_FILE, "");
        if (sTarget == "flood")
        {
            for (int i = 0;
                 i < 60000 && !JournalHas("rom lock ") && !(bEnded = Ended(nChild, &nStatus)); i++)
            {
                kill(nChild, SIGALRM);
                SleepMillisecond();
            }
        }
    }
    while (!bEnded && waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    std::string sResult;
    int nExit = 127;
    if (WIFEXITED(nStatus))
    {
        nExit = WEXITSTATUS(nStatus);
        sResult = "exited with status " + std::to_string(nExit);
    }
    else if (WIFSIGNALED(nStatus))
    {
        nExit = 128 + WTERMSIG(nStatus);
        sResult = "killed by signal " + std::to_string(WTERMSIG(nStatus));
    }
    Append(RESULT_FILE, sResult + "\n");
    return nExit;
}
