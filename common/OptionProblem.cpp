/*
 * Words the fault from getopt_long's result and its globals optind and optopt, so it must run
 * before getopt_long is called again.
 */
#include "OptionProblem.h"

#include <getopt.h>

std::string DvkOptionProblem(int nOption, char** argv)
{
    std::string sOption = optind > 0 ? argv[optind - 1] : "";
    if (nOption == '?' && optopt != 0)
        sOption = std::string("-") + static_cast<char>(optopt);
    if (nOption == ':')
        return "option '" + sOption + "' needs a value";
    return "unrecognized option '" + sOption + "'";
}
