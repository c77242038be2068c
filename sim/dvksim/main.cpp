// dvksim: makes simulated servers and runs programs inside them.
#include "OptionProblem.h"
#include "SimCommand.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace
{

// Serves both the usage text and the dispatch in main, so an entry added here is listed and
// callable at once.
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
                  "  -h, --help     show this help\n"
                  "  -V, --version  show the version\n");
}

} // namespace

int main(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {"version", no_argument, nullptr, 'V'},
                                                 {nullptr, 0, nullptr, 0}};
    // Options before the command only; the command reads its own.
    int nOption;
    // The '+' stops at the first operand, so in "dvksim show --help" the option is left for show.
    // The ':' keeps getopt quiet; DvkOptionProblem supplies the message instead.
    while ((nOption = getopt_long(argc, argv, "+:hV", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case 'h':
            PrintUsage(stdout);
            return 0;
        case 'V':
            printf("dvksim %s\n", DVKSIM_VERSION);
            return 0;
        default:
            fprintf(stderr, "dvksim: %s\nTry 'dvksim --help'.\n",
                    DvkOptionProblem(nOption, argv).c_str());
            return DVKSIM_EXIT_USAGE;
        }
    }
    // A missing command is an error, so the usage goes to stderr with status 2, whereas --help
    // prints it to stdout with status 0.
    if (optind >= argc)
    {
        PrintUsage(stderr);
        return DVKSIM_EXIT_USAGE;
    }
    const char* szCommand = argv[optind];
    for (const SIM_COMMAND& command : COMMANDS)
    {
        if (strcmp(szCommand, command.szName) != 0)
            continue;
        std::string sName = std::string("dvksim ") + command.szName;
        // A copy of the pointers from the command name on, so that args[0] can be replaced without
        // touching argv. "dvksim show d" has argc 3 and optind 1, and the command gets argc 2.
        std::vector<char*> args(argv + optind, argv + argc);
        args[0] = &sName[0];
        // Keeps the null after the last argument, as in main's argv; the count passed on leaves it
        // out.
        args.push_back(nullptr);
        // sName and args live until the command returns, so it may use these pointers throughout
        // its run.
        return command.pfnMain(argc - optind, args.data());
    }
    fprintf(stderr, "dvksim: unknown command '%s'\nTry 'dvksim --help'.\n", szCommand);
    return DVKSIM_EXIT_USAGE;
}
