// progress_pty_probe CMD ARGS...: runs CMD with its standard error on a new
// pseudo-terminal and copies what that terminal shows to our own standard
// error. Standard input and output stay CMD's own, so they are exactly what
// CMD reads and writes. Exit status: CMD's, 128 + the signal when it was
// killed, 127 when it could not be started. Runs only inside the simulated
// server, since CMD is the real setup program.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DvkSandbox.h"

namespace
{

int Fail(const char* szWhat)
{
    perror(szWhat);
    return 127;
}

// Writes all nLength bytes to fd.
void WriteAll(int fd, const char* pData, ssize_t nLength)
{
    while (nLength > 0)
    {
        ssize_t nWritten = write(fd, pData, size_t(nLength));
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return;
        pData += nWritten;
        nLength -= nWritten;
    }
}

} // namespace

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 2)
    {
        fprintf(stderr, "usage: progress_pty_probe CMD [ARGS...]\n");
        return 2;
    }

    int nMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (nMaster < 0)
        return Fail("posix_openpt");
    if (grantpt(nMaster) != 0 || unlockpt(nMaster) != 0)
        return Fail("grantpt");
    const char* szSlave = ptsname(nMaster);
    int nSlave = szSlave != nullptr ? open(szSlave, O_RDWR | O_NOCTTY) : -1;
    if (nSlave < 0)
        return Fail("open terminal");

    pid_t pid = fork();
    if (pid < 0)
        return Fail("fork");
    if (pid == 0)
    {
        close(nMaster);
        if (dup2(nSlave, STDERR_FILENO) < 0)
            _exit(127);
        close(nSlave);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    close(nSlave);

    // The terminal side closes when CMD and everything it started have let go
    // of it; reading then ends with EIO.
    char buffer[4096];
    for (;;)
    {
        ssize_t nRead = read(nMaster, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        WriteAll(STDERR_FILENO, buffer, nRead);
    }
    close(nMaster);

    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0)
    {
        if (errno != EINTR)
            return Fail("waitpid");
    }
    if (WIFEXITED(nStatus))
        return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus))
        return 128 + WTERMSIG(nStatus);
    return 127;
}
