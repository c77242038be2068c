/* The subcommands of dvksim. Each one lives in a file of its own and gets the arguments
 * after its name, with argv[0] naming it ("dvksim init") for getopt's messages. It
 * returns the program's exit status. A new subcommand is one more file here and one more
 * line in the table of main.cpp. */
#ifndef DVK_SIMCOMMAND_H
#define DVK_SIMCOMMAND_H

struct SIM_COMMAND
{
    const char* szName;
    const char* szSummary;
    int (*pfnMain)(int argc, char** argv);
};

// Exit status of a command line dvksim does not understand.
#define DVKSIM_EXIT_USAGE 2

int DvkSimInitCommand(int argc, char** argv);
int DvkSimRunCommand(int argc, char** argv);
int DvkSimShowCommand(int argc, char** argv);

#endif
