/*
 * Runs dmidecode, inside a simulated machine or on the host against a dump file, and turns its
 * text into a DMI_VIEW. Both runners ask for types 0 and 1 and hand sOut followed by sErr to one
 * parser. The parser goes line by line, keeping the latest unindented line as the current block,
 * since an indented field means nothing without its title.
 */
#include "DmidecodeView.h"

#include "DvkSandbox.h"

#include <sstream>
#include <vector>

const char DMIDECODE_PATH[] = "/usr/sbin/dmidecode";

namespace
{
bool StartsWith(const std::string& sText, const std::string& sPrefix)
{
    return sText.compare(0, sPrefix.size(), sPrefix) == 0;
}

std::string Value(const std::string& sLine, const std::string& sField)
{
    // The caller has already matched sField at the start of the line; substr would throw for a
    // line shorter than it.
    std::string sValue = sLine.substr(sField.size());
    return sValue == "Not Specified" ? std::string() : sValue;
}
} // namespace

DMI_VIEW DvkParseDmidecode(const std::string& sOutput)
{
    DMI_VIEW view;
    view.sOutput = sOutput;
    std::istringstream in(sOutput);
    std::string sBlock;
    bool bBios = false, bSystem = false;
    for (std::string sLine; std::getline(in, sLine);)
    {
        if (sLine == "Getting SMBIOS data from sysfs.")
            view.sFrom = "sysfs";
        else if (sLine == "Scanning /dev/mem for entry point.")
            view.sFrom = "memory";
        else if (StartsWith(sLine, "Reading SMBIOS/DMI data from file"))
            view.sFrom = "dump";
        else if (StartsWith(sLine, "SMBIOS ") || StartsWith(sLine, "Legacy DMI "))
        {
            // "SMBIOS 2.8 present." gives "SMBIOS 2.8"; a line without " present." leaves the
            // field as it was.
            const size_t nPresent = sLine.find(" present.");
            if (nPresent != std::string::npos)
                view.sPresent = sLine.substr(0, nPresent);
        }
        else if (!sLine.empty() && sLine[0] != '\t')
            sBlock = sLine;
        else if (sBlock == "BIOS Information" && !bBios)
        {
            if (StartsWith(sLine, "\tVersion: "))
                view.sRomName = Value(sLine, "\tVersion: ");
            else if (StartsWith(sLine, "\tRelease Date: "))
                view.sRomDate = Value(sLine, "\tRelease Date: ");
        }
        else if (sBlock == "System Information" && !bSystem &&
                 StartsWith(sLine, "\tProduct Name: "))
            view.sProduct = Value(sLine, "\tProduct Name: ");
        // Only the first structure of each type counts.
        if (sLine.empty() && sBlock == "BIOS Information")
            bBios = true;
        // The blank line ends the structure. A second one sets the same title in sBlock again, but
        // the flag stays set, so its fields are passed over.
        if (sLine.empty() && sBlock == "System Information")
            bSystem = true;
    }
    return view;
}

DMI_VIEW DvkDmidecodeInMachine(const CSimMachine& machine)
{
    DVK_RUN_RESULT run = machine.Run({DMIDECODE_PATH, "-t", "0", "-t", "1"});
    return DvkParseDmidecode(run.sOut + run.sErr);
}

DMI_VIEW DvkDmidecodeFromDump(const std::string& sDumpPath)
{
    DVK_RUN_RESULT run =
        DvkRunProgram({DMIDECODE_PATH, "--from-dump", sDumpPath, "-t", "0", "-t", "1"});
    return DvkParseDmidecode(run.sOut + run.sErr);
}
