#include "SandboxRunner.h"

#include "SandboxSupervisor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The places the sandbox itself mounts. A host path bound at one of them or at a folder
// above one would hide the machine behind host files.
const char* const SANDBOX_MOUNTS[] = {
    "/usr",         "/etc",        "/etc/dvksetup", "/bin",      "/lib",
    "/lib32",       "/lib64",      "/libx32",       "/proc",     "/dev/mem",
    "/sbin/reboot", "/var/drovik", "/var/log",      "/var/lib",  "/lib/modules/Drovik",
    "/dvksim",      "/tmp",        "/run/dvksim",   "/run/lock",
};

// The places a test may put a small tmpfs of its own.
const char* const TMPFS_PLACES[] = {
    "/var/log",
    "/var/drovik/backup",
};

// Folders that belong to the machine or the sandbox: no host path is bound inside them.
// /sys is one: the program under test never sees the host's firmware tables there.
const char* const SANDBOX_OWNED[] = {
    "/dev",    "/proc", "/sbin",         "/var/drovik", "/var/log", "/lib",
    "/dvksim", "/run",  "/etc/dvksetup", "/sys",        "/var/lib",
};

// Host variables that are kept in the otherwise clean environment of the command.
const char* const PASSED_ENVIRONMENT[] = {
    "TERM",    "LANG", "LANGUAGE",     "LC_ALL",        "LC_CTYPE",     "LC_MESSAGES",
    "LC_TIME", "TZ",   "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
};

// Lexical clean-up of an absolute path: no empty, "." or ".." parts, no trailing slash.
int NormalizePath(const std::string& sPath, std::string& sNormal)
{
    if (sPath.empty() || sPath[0] != '/')
        return 0;
    std::vector<std::string> parts;
    size_t nStart = 0;
    while (nStart <= sPath.size())
    {
        size_t nSlash = sPath.find('/', nStart);
        if (nSlash == std::string::npos)
            nSlash = sPath.size();
        std::string sPart = sPath.substr(nStart, nSlash - nStart);
        nStart = nSlash + 1;
        if (sPart.empty() || sPart == ".")
            continue;
        if (sPart == "..")
        {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(sPart);
    }
    sNormal.clear();
    for (const std::string& sPart : parts)
        sNormal += "/" + sPart;
    if (sNormal.empty())
        sNormal = "/";
    return 1;
}

int IsSameOrBelow(const std::string& sPath, const std::string& sTop)
{
    if (sTop == "/")
        return 1;
    return sPath == sTop || (sPath.size() > sTop.size() &&
                             sPath.compare(0, sTop.size(), sTop) == 0 && sPath[sTop.size()] == '/');
}

// 0 with sWhy when a host path may not be bound into the sandbox.
int CheckBindPlace(const std::string& sPath, std::string& sWhy)
{
    for (const char* szMount : SANDBOX_MOUNTS)
    {
        if (IsSameOrBelow(szMount, sPath))
        {
            sWhy = "--ro-bind " + sPath + " would cover the sandbox's own " + szMount;
            return 0;
        }
    }
    for (const char* szOwned : SANDBOX_OWNED)
    {
        if (IsSameOrBelow(sPath, szOwned))
        {
            sWhy = "--ro-bind " + sPath + " lies inside " + szOwned +
                   ", which belongs to the simulated machine";
            return 0;
        }
    }
    return 1;
}

int IsExecutableFile(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(sPath.c_str(), X_OK) == 0;
}

} // namespace

CSandboxRunner::CSandboxRunner(const CSimMachineLayout& layout)
    : m_layout(layout), m_bUidSet(0), m_ulUid(0), m_sChdir("/")
{
}

void CSandboxRunner::SetUid(unsigned long ulUid)
{
    m_bUidSet = 1;
    m_ulUid = ulUid;
}

int CSandboxRunner::AddReadOnlyBind(const std::string& sPath, std::string& sWhy)
{
    std::string sNormal;
    if (!NormalizePath(sPath, sNormal))
    {
        sWhy = "--ro-bind needs an absolute path, not '" + sPath + "'";
        return 0;
    }
    struct stat st;
    if (stat(sNormal.c_str(), &st) != 0)
    {
        sWhy = "--ro-bind " + sPath + ": " + strerror(errno);
        return 0;
    }
    if (!CheckBindPlace(sNormal, sWhy))
        return 0;
    // The place the path really is on the host must pass as well (a symlink to /dev, say).
    char szReal[PATH_MAX];
    if (realpath(sNormal.c_str(), szReal) == nullptr)
    {
        sWhy = "--ro-bind " + sPath + ": " + strerror(errno);
        return 0;
    }
    if (!CheckBindPlace(szReal, sWhy))
        return 0;
    m_readOnlyBinds.push_back(sNormal);
    return 1;
}

int CSandboxRunner::AddSetEnv(const std::string& sAssignment, std::string& sWhy)
{
    size_t nEquals = sAssignment.find('=');
    std::string sName = sAssignment.substr(0, nEquals);
    int bValidName = nEquals != std::string::npos && !sName.empty() &&
                     !isdigit(static_cast<unsigned char>(sName[0]));
    for (char c : sName)
        bValidName = bValidName && (isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!bValidName)
    {
        sWhy = "--setenv needs NAME=VALUE with a name of letters, digits and _, not '" +
               sAssignment + "'";
        return 0;
    }
    m_setEnv.push_back(sName);
    m_setEnv.push_back(sAssignment.substr(nEquals + 1));
    return 1;
}

int CSandboxRunner::SetChdir(const std::string& sPath, std::string& sWhy)
{
    if (sPath.empty() || sPath[0] != '/')
    {
        sWhy = "--chdir needs an absolute path inside the sandbox, not '" + sPath + "'";
        return 0;
    }
    m_sChdir = sPath;
    return 1;
}

int CSandboxRunner::AddTmpfs(const std::string& sPathAndSize, std::string& sWhy)
{
    const size_t nColon = sPathAndSize.rfind(':');
    const std::string sPath = sPathAndSize.substr(0, nColon);
    const std::string sSize = nColon == std::string::npos ? "" : sPathAndSize.substr(nColon + 1);
    std::string sNormal;
    int bPlace = 0;
    if (NormalizePath(sPath, sNormal))
    {
        for (const char* szPlace : TMPFS_PLACES)
            bPlace = bPlace || sNormal == szPlace;
    }
    if (nColon == std::string::npos || !bPlace)
    {
        sWhy = "--tmpfs needs PATH:SIZE with PATH /var/log or /var/drovik/backup, not '" +
               sPathAndSize + "'";
        return 0;
    }
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long long ullSize = strtoull(sSize.c_str(), &pEnd, 10);
    if (sSize.empty() || !isdigit(static_cast<unsigned char>(sSize[0])) || *pEnd != '\0' ||
        errno != 0 || ullSize == 0)
    {
        sWhy = "--tmpfs needs a size in bytes (a decimal number above 0), not '" + sSize + "'";
        return 0;
    }
    m_tmpfs.push_back(sNormal);
    m_tmpfs.push_back(std::to_string(ullSize));
    return 1;
}

int CSandboxRunner::FindBwrap(std::string& sPath, std::string& sWhy)
{
    std::string sName = "bwrap";
    const char* szOverride = getenv("DVKSIM_BWRAP");
    if (szOverride != nullptr)
    {
        sName = szOverride;
        if (sName.empty())
        {
            sWhy = "DVKSIM_BWRAP is set but empty";
            return 0;
        }
    }
    if (sName.find('/') != std::string::npos)
    {
        if (!IsExecutableFile(sName))
        {
            sWhy = "bubblewrap '" + sName + "' (from DVKSIM_BWRAP) is not an executable file";
            return 0;
        }
        sPath = sName;
        return 1;
    }
    const char* szSearch = getenv("PATH");
    std::string sSearch = szSearch != nullptr && *szSearch != '\0' ? szSearch : "/usr/bin:/bin";
    size_t nStart = 0;
    while (nStart <= sSearch.size())
    {
        size_t nColon = sSearch.find(':', nStart);
        if (nColon == std::string::npos)
            nColon = sSearch.size();
        std::string sDir = sSearch.substr(nStart, nColon - nStart);
        nStart = nColon + 1;
        if (sDir.empty() || sDir[0] != '/')
            continue;
        std::string sCandidate = sDir + "/" + sName;
        if (IsExecutableFile(sCandidate))
        {
            sPath = sCandidate;
            return 1;
        }
    }
    sWhy =
        "bubblewrap ('" + sName + "') was not found in PATH; install the Debian package bubblewrap";
    return 0;
}

void CSandboxRunner::AddHostSystemDirs(std::vector<std::string>& args) const
{
    // /bin, /lib64 and the like: the host's symlinks into /usr are copied as symlinks,
    // real directories are bound read-only.
    const char* const SYSTEM_DIRS[] = {"/bin", "/lib32", "/lib64", "/libx32"};
    for (const char* szDir : SYSTEM_DIRS)
    {
        struct stat st;
        if (lstat(szDir, &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
        {
            char szTarget[PATH_MAX];
            ssize_t nLength = readlink(szDir, szTarget, sizeof(szTarget) - 1);
            if (nLength <= 0)
                continue;
            szTarget[nLength] = '\0';
            args.insert(args.end(), {"--symlink", szTarget, szDir});
        }
        else if (S_ISDIR(st.st_mode))
        {
            args.insert(args.end(), {"--ro-bind", szDir, szDir});
        }
    }

    // /lib cannot simply be the host's symlink to /usr/lib: /lib/modules/Drovik has to be
    // the machine's, and /usr is read-only. So /lib is a folder of the sandbox holding one
    // entry for each entry of the host's /lib (what the loader and its cache refer to),
    // with its own modules/Drovik.
    args.insert(args.end(), {"--dir", "/lib"});
    char szLib[PATH_MAX];
    if (realpath("/lib", szLib) != nullptr)
    {
        std::string sLib = szLib;
        int bUnderUsr = IsSameOrBelow(sLib, "/usr");
        std::vector<std::string> entries;
        if (DIR* pDir = opendir(szLib))
        {
            while (struct dirent* pEntry = readdir(pDir))
            {
                std::string sEntry = pEntry->d_name;
                if (sEntry != "." && sEntry != ".." && sEntry != "modules")
                    entries.push_back(sEntry);
            }
            closedir(pDir);
        }
        std::sort(entries.begin(), entries.end());
        for (const std::string& sEntry : entries)
        {
            if (bUnderUsr)
                args.insert(args.end(), {"--symlink", sLib + "/" + sEntry, "/lib/" + sEntry});
            else
                args.insert(args.end(), {"--ro-bind-try", sLib + "/" + sEntry, "/lib/" + sEntry});
        }
    }
    args.insert(args.end(), {"--dir", "/lib/modules", "--ro-bind", m_layout.ModulesPath(),
                             "/lib/modules/Drovik"});
}

void CSandboxRunner::AddHostEtc(std::vector<std::string>& args) const
{
    // /etc is the host's, read-only, but for /etc/dvksetup, the machine's own trusted keys:
    // a read-only tmpfs holding each entry of the host's /etc (symlinks copied as symlinks)
    // and the machine's etc/dvksetup.
    args.insert(args.end(), {"--tmpfs", "/etc"});
    std::vector<std::string> entries;
    if (DIR* pDir = opendir("/etc"))
    {
        while (struct dirent* pEntry = readdir(pDir))
        {
            std::string sEntry = pEntry->d_name;
            if (sEntry != "." && sEntry != ".." && sEntry != "dvksetup")
                entries.push_back(sEntry);
        }
        closedir(pDir);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& sEntry : entries)
    {
        const std::string sPath = "/etc/" + sEntry;
        struct stat st;
        if (lstat(sPath.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
        {
            char szTarget[PATH_MAX];
            ssize_t nLength = readlink(sPath.c_str(), szTarget, sizeof(szTarget) - 1);
            if (nLength <= 0)
                continue;
            szTarget[nLength] = '\0';
            args.insert(args.end(), {"--symlink", szTarget, sPath});
        }
        else
        {
            args.insert(args.end(), {"--ro-bind-try", sPath, sPath});
        }
    }
    // The machine's folder is writable, as the data directory is: bound after /etc is
    // made read-only, on a mount point made before.
    args.insert(args.end(), {"--dir", "/etc/dvksetup", "--remount-ro", "/etc", "--bind",
                             m_layout.EtcDvksetupPath(), "/etc/dvksetup"});
}

int CSandboxRunner::BuildArguments(const std::string& sBwrap, std::vector<std::string>& args,
                                   std::string& sWhy) const
{
    if (m_command.empty())
    {
        sWhy = "no command to run";
        return 0;
    }
    args.clear();
    args.push_back(sBwrap);
    args.insert(args.end(), {"--ro-bind", "/usr", "/usr"});
    AddHostEtc(args);
    AddHostSystemDirs(args);
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
    args.insert(args.end(), {"--bind", m_layout.PhysmemPath(), "/dev/mem"});
    args.insert(args.end(),
                {"--tmpfs", "/sbin", "--ro-bind", m_layout.RebootPath(), "/sbin/reboot"});
    args.insert(args.end(), {"--bind", m_layout.VarDrovikPath(), "/var/drovik"});
    args.insert(args.end(), {"--bind", m_layout.VarLogPath(), "/var/log"});
    // The machine's /var/lib, with the update history that later runs read.
    args.insert(args.end(), {"--bind", m_layout.VarLibPath(), "/var/lib"});
    args.insert(args.end(), {"--bind", m_layout.Root(), "/dvksim"});
    args.insert(args.end(), {"--tmpfs", "/tmp", "--tmpfs", "/run"});
    // The marker of a sandbox run: the machine's facts, read-only.
    args.insert(args.end(), {"--ro-bind", m_layout.MachineInfoPath(), "/run/dvksim"});
    // The machine's own /run/lock: two runs of one machine see each other's locks, two
    // machines never do.
    args.insert(args.end(), {"--bind", m_layout.RunLockPath(), "/run/lock"});
    // Small file systems over the machine's folders, after the binds they cover.
    for (size_t i = 0; i + 1 < m_tmpfs.size(); i += 2)
        args.insert(args.end(), {"--size", m_tmpfs[i + 1], "--tmpfs", m_tmpfs[i]});
    // /sys holds nothing but, on a machine whose firmware publishes its SMBIOS tables
    // through the kernel, the machine's two files.
    if (m_layout.HasSysfsTables())
        args.insert(args.end(),
                    {"--ro-bind", m_layout.SysfsTablesPath(), "/sys/firmware/dmi/tables"});
    for (const std::string& sPath : m_readOnlyBinds)
        args.insert(args.end(), {"--ro-bind", sPath, sPath});

    args.insert(args.end(), {"--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                             "--cap-drop", "ALL", "--die-with-parent"});
    // The program inside leads a session of its own, apart from dvksim's terminal job,
    // and bwrap tells dvksim the sandbox's first process, to pass interrupts on to.
    args.insert(args.end(),
                {"--new-session", "--info-fd", CSandboxSupervisor::INFO_FD_PLACEHOLDER});
    if (m_bUidSet)
        args.push_back("--unshare-user");
    std::string sId = std::to_string(m_ulUid);
    args.insert(args.end(), {"--uid", sId, "--gid", sId});

    // A clean environment: host paths such as TMPDIR mean nothing inside. /sbin comes
    // first in PATH so that a plain "reboot" is the machine's stub too.
    args.insert(args.end(), {"--clearenv", "--setenv", "PATH", "/sbin:/usr/bin:/bin", "--setenv",
                             "HOME", "/tmp"});
    for (const char* szName : PASSED_ENVIRONMENT)
    {
        if (const char* szValue = getenv(szName))
            args.insert(args.end(), {"--setenv", szName, szValue});
    }
    for (size_t i = 0; i + 1 < m_setEnv.size(); i += 2)
        args.insert(args.end(), {"--setenv", m_setEnv[i], m_setEnv[i + 1]});

    args.insert(args.end(), {"--chdir", m_sChdir, "--"});
    args.insert(args.end(), m_command.begin(), m_command.end());
    return 1;
}

int CSandboxRunner::Run(int& nExitStatus, std::string& sWhy) const
{
    if (!m_layout.Check(sWhy))
        return 0;
    std::string sBwrap;
    if (!FindBwrap(sBwrap, sWhy))
        return 0;
    std::vector<std::string> args;
    if (!BuildArguments(sBwrap, args, sWhy))
        return 0;
    CSandboxSupervisor supervisor;
    return supervisor.Run(args, nExitStatus, sWhy);
}
