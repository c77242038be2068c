// dvksim: makes simulated servers and runs programs inside them.
#include "SimCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const SIM_COMMAND COMMANDS[] = {
    {"init", "make a simulated server in a directory", DvkSimInitCommand},
    {"run", "run one command inside a simulated server", DvkSimRunCommand},
    {"show", "print the journal, ROM state and backups of a simulated server", DvkSimShowCommand},
};

void PrintUsage(FILE* pOut)
{
    fprintf(pOut, "Usage: dvksim COMMAND [ARGS...]\n"
                  "       dvksim COMMAND --help\n\n"
                  "Commands:\n");
    for (const SIM_COMMAND& command : COMMANDS)
        fprintf(pOut, "  %-6s %s\n", command.szName, command.szSummary);
    fprintf(pOut, "\nOptions:\n"
                  "  --help     show this help\n"
                  "  --version  show the version\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        PrintUsage(stderr);
        return DVKSIM_EXIT_USAGE;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
    {
        PrintUsage(stdout);
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0)
    {
        printf("dvksim %s\n", DVKSIM_VERSION);
        return 0;
    }
    for (const SIM_COMMAND& command : COMMANDS)
    {
        if (strcmp(argv[1], command.szName) != 0)
            continue;
        std::string sName = std::string("dvksim ") + command.szName;
        std::vector<char*> args(argv + 1, argv + argc);
        args[0] = &sName[0];
        args.push_back(nullptr);
        return command.pfnMain(argc - 1, args.data());
    }
    fprintf(stderr, "dvksim: unknown command '%s'\nTry 'dvksim --help'.\n", argv[1]);
    return DVKSIM_EXIT_USAGE;
}
