// Runs inside a simulated server only: loads a flash driver library by name, makes one
// call and prints the status and what the call left of SIGALRM and the alarm timer.
//
//   flashdrv_probe LIBRARY erase|program ADDRESS LENGTH [pending] [nullbuffer]
//
// pending: an alarm is pending before the call; nullbuffer: programming without data.
// Output: "status=N sigalrm=default|other alarm=SECONDS", then "alarms=" and every
// setting of the alarm timer the library made during the call, in order, in
// milliseconds until it goes off ("-" for none; 0 cancels): the arguments of its alarm()
// calls and the values of its setitimer(ITIMER_REAL) calls. The probe interposes both
// (their definitions are exported, so the library binds to them) and passes each call on
// to the C library's. Exit 0 when the call was made.
#include "DvkSandbox.h"
#include "ProbePattern.h"
#include "flashdriver.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

bool g_bRecording = false;
std::vector<unsigned long> g_aAlarms;

} // namespace

extern "C" unsigned int alarm(unsigned int nSeconds)
{
    typedef unsigned int (*PFNALARM)(unsigned int);
    static const PFNALARM pfnNext = reinterpret_cast<PFNALARM>(dlsym(RTLD_NEXT, "alarm"));
    if (g_bRecording)
        g_aAlarms.push_back(nSeconds * 1000ul);
    return pfnNext != nullptr ? pfnNext(nSeconds) : 0;
}

extern "C" int setitimer(__itimer_which_t nWhich, const struct itimerval* pNew,
                         struct itimerval* pOld) noexcept
{
    typedef int (*PFNSETITIMER)(__itimer_which_t, const struct itimerval*, struct itimerval*);
    static const PFNSETITIMER pfnNext =
        reinterpret_cast<PFNSETITIMER>(dlsym(RTLD_NEXT, "setitimer"));
    if (g_bRecording && nWhich == ITIMER_REAL && pNew != nullptr)
        g_aAlarms.push_back(static_cast<unsigned long>(pNew->it_value.tv_sec) * 1000ul +
                            static_cast<unsigned long>(pNew->it_value.tv_usec) / 1000ul);
    return pfnNext != nullptr ? pfnNext(nWhich, pNew, pOld) : -1;
}

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 5 || (strcmp(argv[2], "erase") != 0 && strcmp(argv[2], "program") != 0))
    {
        fprintf(stderr, "usage: flashdrv_probe LIBRARY erase|program ADDRESS LENGTH "
                        "[pending] [nullbuffer]\n");
        return 2;
    }
    bool bPending = false;
    bool bNullBuffer = false;
    for (int i = 5; i < argc; ++i)
    {
        bPending = bPending || strcmp(argv[i], "pending") == 0;
        bNullBuffer = bNullBuffer || strcmp(argv[i], "nullbuffer") == 0;
    }

    void* pLibrary = dlopen(argv[1], RTLD_LAZY);
    if (pLibrary == nullptr)
    {
        fprintf(stderr, "flashdrv_probe: %s\n", dlerror());
        return 2;
    }
    const char* szEntry = strcmp(argv[2], "erase") == 0 ? "EraseSector" : "ProgramSector";
    auto pfnOperation = reinterpret_cast<PFNSECTOROPERATION>(dlsym(pLibrary, szEntry));
    if (pfnOperation == nullptr)
    {
        fprintf(stderr, "flashdrv_probe: no %s in %s\n", szEntry, argv[1]);
        return 2;
    }

    ROM_UPDATE_INFO info;
    info.address = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
    info.length = static_cast<uint32_t>(strtoul(argv[4], nullptr, 0));
    info.status = 0xDEAD; // the driver must set it
    std::vector<unsigned char> data(info.length + 1u);
    for (uint32_t i = 0; i < info.length; ++i)
        data[i] = ProbePatternByte(i);
    info.pBuffer = bNullBuffer ? nullptr : data.data();

    g_aAlarms.reserve(1024);
    if (bPending)
        alarm(1000);
    g_bRecording = true;
    pfnOperation(&info);
    g_bRecording = false;

    struct sigaction action;
    sigaction(SIGALRM, nullptr, &action);
    const unsigned int nAlarm = alarm(0);
    printf("status=%u sigalrm=%s alarm=%u\n", info.status,
           action.sa_handler == SIG_DFL ? "default" : "other", nAlarm);
    std::string sAlarms;
    for (unsigned long nMilliseconds : g_aAlarms)
        sAlarms += (sAlarms.empty() ? "" : " ") + std::to_string(nMilliseconds);
    printf("alarms=%s\n", sAlarms.empty() ? "-" : sAlarms.c_str());
    dlclose(pLibrary);
    return 0;
}
