/*
 * Runs a child program, feeding its input and emptying its two outputs from one poll loop, so that
 * neither side gets stuck on a full pipe. A descriptor becomes -1 once closed, which poll ignores,
 * and the loop normally ends when both outputs are closed. The child is reaped after that, and its
 * status fills the result.
 */
#include "DvkSandbox.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void CloseIfOpen(int& nFd)
{
    if (nFd >= 0)
        close(nFd);
    nFd = -1;
}

// Appends what is readable; closes the descriptor at end of file or on an error.
void Drain(int& nFd, std::string& sInto)
{
    char buffer[65536];
    ssize_t nRead = read(nFd, buffer, sizeof(buffer));
    if (nRead > 0)
        sInto.append(buffer, static_cast<size_t>(nRead));
    else if (nRead == 0 || errno != EINTR)
        CloseIfOpen(nFd);
}

} // namespace

DVK_RUN_RESULT DvkRunProgram(const std::vector<std::string>& argv, const std::string& sStdin)
{
    // 127 stands until waitpid's status replaces it, so an empty argv or a failed fork reads as a
    // program that could not be started.
    DVK_RUN_RESULT result{127, "", ""};
    if (argv.empty())
        return result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    {
        result.sErr = "DvkRunProgram: no pipes";
        return result;
    }
    std::vector<char*> args;
    for (const std::string& sArg : argv)
        args.push_back(const_cast<char*>(sArg.c_str()));
    args.push_back(nullptr);

    pid_t nPid = fork();
    if (nPid == 0)
    {
        // dup2 clears close-on-exec on the copies, so the program keeps these three while exec
        // closes the original pipe ends.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execvp(args[0], args.data());
        // _exit skips the stdio flush, which would write out the parent's buffered text a second
        // time.
        _exit(127);
    }
    // The child's ends must be closed here: while the parent held a write end, the output pipes
    // would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int nIn = inPipe[1], nOut = outPipe[0], nErr = errPipe[0];
    if (nPid < 0)
    {
        CloseIfOpen(nIn);
        CloseIfOpen(nOut);
        CloseIfOpen(nErr);
        return result;
    }

    // A program that stops reading its input must not kill the test with SIGPIPE.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // A blocking write of a large input could wait on a child that is itself waiting for its
    // output to be read.
    fcntl(nIn, F_SETFL, O_NONBLOCK);
    size_t nWritten = 0;
    // With nothing to send, closing now gives the program end of file at once.
    if (sStdin.empty())
        CloseIfOpen(nIn);
    while (nOut >= 0 || nErr >= 0)
    {
        struct pollfd fds[3] = {{nOut, POLLIN, 0}, {nErr, POLLIN, 0}, {nIn, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            Drain(nOut, result.sOut);
        if (fds[1].revents != 0)
            Drain(nErr, result.sErr);
        if (nIn >= 0 && fds[2].revents != 0)
        {
            ssize_t nDone = write(nIn, sStdin.data() + nWritten, sStdin.size() - nWritten);
            if (nDone > 0)
                nWritten += static_cast<size_t>(nDone);
            if ((nDone < 0 && errno != EAGAIN && errno != EINTR) || nWritten == sStdin.size())
                CloseIfOpen(nIn);
        }
    }
    CloseIfOpen(nIn);
    CloseIfOpen(nOut);
    CloseIfOpen(nErr);
    sigaction(SIGPIPE, &previous, nullptr);

    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(nStatus))
        result.nExitCode = WEXITSTATUS(nStatus);
    else if (WIFSIGNALED(nStatus))
    {
        // A death by SIGKILL, signal 9, gives 137.
        result.nExitCode = 128 + WTERMSIG(nStatus);
        result.nTermSignal = WTERMSIG(nStatus);
    }
    return result;
}
