// dvkimage: makes and inspects firmware image files through the image class of the setup
// program.
#include "ImageTool.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

#ifndef DVK_VERSION
#define DVK_VERSION "unknown"
#endif

namespace
{

const char* const USAGE =
    "Usage:\n"
    "  dvkimage pack RAW OUT --family F --date MM/DD/YYYY [--revision TEXT] [--chunk BYTES]\n"
    "  dvkimage info FILE\n"
    "  dvkimage verify FILE [--family F] [--size BYTES] [--key PUB [--signature SIG]]\n"
    "  dvkimage unpack FILE OUT\n"
    "  dvkimage --help | --version\n"
    "Each command tells more with --help. Exit status: 0 success, 1 failure, 2 wrong usage.\n";

// Pairs the word typed on the command line with the function that runs it; that function's result
// becomes the exit status.
struct COMMAND
{
    const char* szName;
    int (*pRun)(int argc, char** argv);
};

// main searches this table in order for an exact match, so a new command needs an entry here and a
// line in USAGE.
const COMMAND COMMANDS[] = {
    {"pack", RunPack},
    {"info", RunInfo},
    {"verify", RunVerify},
    {"unpack", RunUnpack},
};

} // namespace

int main(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {"version", no_argument, nullptr, 'V'},
                                                 {nullptr, 0, nullptr, 0}};
    // Options before the command only; the command parses its own.
    int nOption;
    opterr = 0;
    // The plus sign stops at the first non-option, so in "unpack --help" the help option reaches
    // the command. The colon makes a missing argument come back as ':' rather than '?'.
    while ((nOption = getopt_long(argc, argv, "+:hV", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case 'h':
            fputs(USAGE, stdout);
            return TOOL_OK;
        case 'V':
            printf("dvkimage %s\n", DVK_VERSION);
            return TOOL_OK;
        default:
            return BadOption("", nOption, argv, USAGE);
        }
    }
    if (optind >= argc)
    {
        fprintf(stderr, "dvkimage: no command given\n%s", USAGE);
        return TOOL_USAGE;
    }
    for (const COMMAND& command : COMMANDS)
        if (strcmp(argv[optind], command.szName) == 0)
            return command.pRun(argc - optind, argv + optind);
    fprintf(stderr, "dvkimage: unknown command '%s'\n%s", argv[optind], USAGE);
    return TOOL_USAGE;
}
