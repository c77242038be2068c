// The words dvkcfg, dvkimage and dvksim use for a command line that getopt_long refuses.
// Their option strings begin with ':', so getopt_long stays silent and returns ':' for an
// option without its value and '?' for any other fault (an unknown or ambiguous option).
#ifndef DVK_OPTIONPROBLEM_H
#define DVK_OPTIONPROBLEM_H

#include <string>

// "unrecognized option '--frobnicate'" or "option '--chunk' needs a value", for the
// nOption that getopt_long has just returned over argv.
std::string DvkOptionProblem(int nOption, char** argv);

#endif
