// Texts of the setup session as console and log readers see them, and the checks of the
// log header shared by the host and sandbox session and progress tests.
#ifndef DVK_TESTS_SESSION_TEXTS_H
#define DVK_TESTS_SESSION_TEXTS_H

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace dvktest
{

const std::string kRule = std::string(56, '-') + "\n";
const std::string kFooter = kRule + "End Session\n" + kRule;
const std::string kInteractiveLog = "Beginning interactive session...\n\n";

const std::string kNotRoot = "You must be root to execute this utility!\n";
const std::string kUnsupported = "The software is not supported for installation on this system.\n";
const std::string kUndetermined =
    "Setup was unabled to determine the current state of the software "
    "on this system.  It may or may not have been installed "
    "previously.";
const std::string kNoInstallLog = "No installation performed because the software is up to date.\n";

inline std::string ConsoleHeader(const std::string& sName, const std::string& sNew)
{
    return "Name: " + sName + "\nSoftware Version: " + sNew + "\n";
}

inline std::string LogNames(const std::string& sName, const std::string& sNew,
                            const std::string& sCurrent)
{
    return "Name:\t\t" + sName + "\nNew Version:\t" + sNew + "\nCurrent Version: " + sCurrent +
           "\n\n";
}

// The fact lines that follow the header: the program's version, the host name, the time
// in ISO 8601 with its zone, and, when an image was taken, its path and its file's SHA-256,
// then the files that fit the pattern but were not taken.
const char* const kLogFactsPattern =
    "Program Version: dvksetup [^\\n]+\\n"
    "Host Name: [^\\n]+\\n"
    "Session Time: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}\\n"
    "(Image Path: [^\\n]+ \\((found by the search|given by --image)\\)\\n"
    "Image SHA-256: ([0-9a-f]{64}|not read)\\n)?"
    "(Other Image Not Taken: [^\\n]+\\n)*";

// Checks that sLog begins with the session header (rule, start time as ctime
// writes it, rule) and its fact lines, and returns what follows them; the whole log on a
// mismatch.
inline std::string LogAfterHeader(const std::string& sLog)
{
    static const std::regex header(std::string("^-{56}\\nSetup Session Beginning: "
                                               "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                               "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\\n-{56}\\n") +
                                   kLogFactsPattern);
    std::smatch match;
    if (!std::regex_search(sLog, match, header))
    {
        ADD_FAILURE() << "log does not begin with the session header:\n" << sLog;
        return sLog;
    }
    return match.suffix().str();
}

// Takes the update's line that the flash is about to be written (written before the
// first unlock) out of sLog; true when it was there, naming the image by its SHA-256.
inline bool TakeWriteStartLine(std::string& sLog)
{
    static const std::regex line("Writing the flash now: image SHA-256 [0-9a-f]{64}, "
                                 "(backup [^\\n]+|no backup of the flash as it was)\\.\\n");
    std::smatch match;
    if (!std::regex_search(sLog, match, line))
        return false;
    sLog = match.prefix().str() + match.suffix().str();
    return true;
}

// The log without its header's time lines, which differ from run to run.
inline std::string LogWithoutTime(const std::string& sLog)
{
    std::istringstream in(sLog);
    std::string sResult;
    for (std::string sLine; std::getline(in, sLine);)
        if (sLine.rfind("Setup Session Beginning: ", 0) != 0 &&
            sLine.rfind("Session Time: ", 0) != 0)
            sResult += sLine + "\n";
    return sResult;
}

} // namespace dvktest

#endif
