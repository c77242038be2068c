// Facts of an update's preflight, gathered from the system ROM object: the support checks
// with their reasons, the image, the sectors and the drivers. The update decides from
// them, and the administrator commands show them as text or JSON. Plain records, filled
// read-only: gathering them never writes the flash, a file or the log.
#ifndef DVK_PLANFACTS_H
#define DVK_PLANFACTS_H

#include <cstdint>
#include <string>
#include <vector>

// One support check: whether it was made, its outcome and why.
struct DVK_CHECK_FACT
{
    std::string sName;   // "record", "family", "window", "kernel", "image-date", "installed-date"
    bool bMade;          // false: an earlier fault left nothing to check
    bool bPass;          // meaningful when bMade
    std::string sReason; // a sentence: what was compared, or why it was not made
    // The text a refusal leaves in IsSupported's buffer (the interface's), empty for none.
    std::string sMessage;
};

// A data-directory entry that the image search did not pick.
struct DVK_PASSED_NAME
{
    std::string sName;
    std::string sReason;
};

struct DVK_IMAGE_FACTS
{
    uint64_t ullImageSize = 0; // bytes the decompression produced
    uint64_t ullRomSize = 0;   // sectors times sector length
    std::string sPattern;      // the record's file-name pattern
    std::string sFile;         // the image file, empty when none
    std::vector<DVK_PASSED_NAME> passedOver;
    std::string sProductId;
    std::string sRevision;
    std::string sDate;
    std::string sProblem;       // the update's failure text for this image, empty when usable
    std::string sTakeProblem;   // why the file could not be taken whole, empty when it was
    bool bFromOption = false;   // --image named it; no search was made
    bool bSearched = false;     // the data directory could be read
    bool bHeaderRead = false;   // the first chunk's header
    bool bHasDate = false;      // the header's revision holds a date
    bool bCompatible = false;   // product id is "DVK" + the record's family + "0"
    bool bDecompresses = false; // every chunk read, checksummed and decompressed
    bool bFits = false;         // the image is exactly the ROM's size
};

// One flash sector, and how the flash compares with the image there.
enum DVK_SECTOR_STATE
{
    DVK_SECTOR_UNKNOWN = 0, // not compared (no usable image)
    DVK_SECTOR_EQUAL,
    DVK_SECTOR_DIFFERS,
    DVK_SECTOR_SKIPPED, // on the record's skip list: never erased, programmed or compared
    DVK_SECTOR_UNREADABLE,
};

struct DVK_SECTOR_FACT
{
    int nSector;
    uint32_t dwAddress;
    bool bSkipped;
    DVK_SECTOR_STATE nState;
};

// One driver library: whether it loads and exports its entry points.
struct DVK_DRIVER_FACT
{
    std::string sRole;    // "flash" or "rom"
    std::string sLibrary; // "lib" + name + ".so"
    bool bLoads = false;
    std::string sError; // the loader's text when it does not load
    std::vector<std::pair<std::string, bool>> exports;
};

// What the machine's update history tells an update of the flash it finds.
struct DVK_HISTORY_FACTS
{
    bool bAsked = false;             // the history was read: the update keeps one
    bool bLeftPartlyWritten = false; // it records the flash as left by an update that
                                     // failed or never finished
    std::vector<std::string> lines;  // what the update tells of it: lines skipped, attempts
                                     // that never finished
    // The line that says why the update needs no new backup (this machine's own backup
    // restored over such a flash), empty when it needs one.
    std::string sBackupNotNeeded;
    // Why the update could not record its attempt, and so would not start; empty when it can.
    std::string sRecordProblem;
};

// Text of a sector state for reports: "equal", "differs", "skipped", ...
const char* DvkSectorStateText(DVK_SECTOR_STATE nState);

#endif
