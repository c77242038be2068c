/* Runs bwrap as a child of dvksim and stays beside it until the sandbox ends, so that
 * an interrupt reaches the program inside as it would on a real server instead of
 * killing the sandbox around it: SIGINT, SIGTERM, SIGHUP and SIGQUIT that dvksim gets
 * are passed on to the process group of the program inside, and the run ends when that
 * program ends. bwrap runs in a process group of its own (a Ctrl-C at the terminal
 * reaches dvksim alone, never bwrap), and the program inside in a session of its own.
 * A second SIGINT within SECOND_INTERRUPT_MS of the first ends the run at once: the
 * sandbox is killed, whatever the program inside was doing.
 *
 * Two more facts come back from bwrap. Whether the command began at all: bwrap reads one
 * byte from its --block-fd once the sandbox is made, just before it starts the command,
 * so a byte still unread when bwrap has ended means bwrap failed to make the sandbox (a
 * host without the namespaces or capabilities it needs) and nothing ran. And whether the
 * command died of a signal: bwrap reports that as exit status 128 + n, like an exit with
 * that status, so dvksim-wait, the sandbox's first program, writes "signal N" to the
 * status descriptor when the command dies of one. */
#ifndef DVK_SANDBOXSUPERVISOR_H
#define DVK_SANDBOXSUPERVISOR_H

#include <string>
#include <sys/types.h>
#include <vector>

class CSandboxSupervisor
{
public:
    static constexpr int SECOND_INTERRUPT_MS = 3000;

    // The place in args (bwrap's whole argument vector) that is replaced by the number of
    // the pipe bwrap writes its facts to (--info-fd).
    static constexpr const char* INFO_FD_PLACEHOLDER = "@INFO_FD@";
    // The same for bwrap's --block-fd and dvksim-wait's status descriptor.
    static constexpr const char* BLOCK_FD_PLACEHOLDER = "@BLOCK_FD@";
    static constexpr const char* STATUS_FD_PLACEHOLDER = "@STATUS_FD@";

    // Starts args[0] with args and waits for it. 1 with the exit status (128 + signal when
    // bwrap was killed), 0 with sWhy when it could not be started: nothing ran then.
    int Run(const std::vector<std::string>& args, int& nExitStatus, std::string& sWhy);
    // After Run: bwrap ended with a failure before it started the command (nothing ran);
    // the signal the command or bwrap died of (0: none); whether a signal was passed on.
    int SetupFailed() const { return m_bSetupFailed; }
    int Signal() const { return m_nSignal; }
    int Interrupted() const { return m_bInterrupted; }

    // The pid (in dvksim's namespace) of the sandbox's first process from bwrap's
    // --info-fd text, 0 when the text does not hold it (yet).
    static pid_t ParseChildPid(const std::string& sInfo);

private:
    void Forward(int nSignal);

    pid_t m_nBwrap = 0;
    pid_t m_nSandbox = 0;             // leader of the sandbox's session and process group
    std::vector<int> m_pending;       // signals that came before the sandbox's pid was known
    long long m_llLastInterrupt = -1; // monotonic milliseconds of the last SIGINT
    int m_bKilled = 0;                // the second interrupt ended the run at once
    int m_bSetupFailed = 0;
    int m_nSignal = 0;
    int m_bInterrupted = 0;
};

#endif
