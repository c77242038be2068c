/*
 * Holds a table of simulated servers with the answers expected from the component on each, and
 * makes a CSimMachine from a row. Rows whose record is absent or foreign expect StartView; the
 * others expect ProductView, built from the same product and date constants. MakeServer turns a
 * row into dvksim options, adding a temporary raw image when the row has an image date.
 */
#include "ComponentServers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace dvktest
{

const char* const kProduct = "DS-2000";
const char* const kRomDate = "05/15/2000";
const char* const kRecordName = "DVKSFW19.CFG";

// State 7 comes with an empty message here; ImageBelowMinimum expects the same state with a reason
// text.
COMPONENT_VIEW StartView()
{
    return {"Drovik Server System Firmware Update",
            "Provides system-level BIOS support for Drovik servers",
            "Unknown",
            "Unknown",
            7,
            ""};
}

namespace
{

// The state follows the image date against kRomDate, 05/15/2000: 06/01/2001 gives 2, the same date
// 1, 01/02/1999 gives 3.
COMPONENT_VIEW ProductView(const std::string& sNew, int nState, const std::string& sMessage = "")
{
    return {std::string("Drovik ") + kProduct + " System Firmware Update",
            std::string("Provides system-level BIOS support for Drovik ") + kProduct + " servers",
            kRomDate,
            sNew,
            nState,
            sMessage};
}

} // namespace

const std::vector<SERVER_CASE>& Servers()
{
    // Built on the first call and kept until exit, so the references that Server returns stay
    // valid between tests.
    static const std::vector<SERVER_CASE> servers = {
        {"NoRecord", {}, nullptr, 0, StartView()},
        // The record file carries the machine's family in its name, but inside it
        // is made for another one: the ROM object does not set up.
        {"ForeignRecord", {"--cfg-family", "W20"}, "06/01/2001", 0, StartView()},
        {"ImageNewer", {"--config"}, "06/01/2001", 1, ProductView("06/01/2001", 2)},
        {"ImageSameDate", {"--config"}, kRomDate, 1, ProductView(kRomDate, 1)},
        {"ImageOlder", {"--config"}, "01/02/1999", 1, ProductView("01/02/1999", 3)},
        {"ImageBelowMinimum",
         {"--cfg-min-source", "07/01/2001"},
         "06/01/2001",
         1,
         ProductView("06/01/2001", 7,
                     "Updating to a system firmware version prior to 07/01/2001 is not allowed "
                     "on this system.")},
    };
    return servers;
}

const SERVER_CASE& Server(const std::string& sName)
{
    for (const SERVER_CASE& c : Servers())
        if (sName == c.szName)
            return c;
    fprintf(stderr, "no server case %s\n", sName.c_str());
    abort();
}

void PrintTo(const SERVER_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

CRawImage::CRawImage()
{
    std::string sTemplate =
        (std::filesystem::temp_directory_path() / "dvkcomp-raw-XXXXXX").string();
    std::vector<char> name(sTemplate.begin(), sTemplate.end());
    // mkstemp replaces the X characters in place, so it needs a writable buffer ending in NUL.
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
    {
        fprintf(stderr, "CRawImage: cannot make %s: %s\n", sTemplate.c_str(), strerror(errno));
        abort();
    }
    m_sPath = name.data();
    // One 64 KiB chunk of a pattern that is not all one byte.
    std::vector<unsigned char> data(65536);
    // i * 7 alone repeats every 256 bytes; the shifted term moves each block on by one, so byte 0
    // is 0 and byte 256 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    // A short write counts as a failure too.
    bool bWritten = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    if (!bWritten)
    {
        fprintf(stderr, "CRawImage: cannot write %s\n", m_sPath.c_str());
        abort();
    }
}

CRawImage::~CRawImage()
{
    unlink(m_sPath.c_str());
}

std::unique_ptr<CSimMachine> MakeServer(const SERVER_CASE& c)
{
    std::vector<std::string> args = {"--product", kProduct};
    args.insert(args.end(), c.initArgs.begin(), c.initArgs.end());
    if (c.szImageDate == nullptr)
        return std::make_unique<CSimMachine>(args);
    // The file must exist while the machine is being made; raw removes it when this function
    // returns.
    CRawImage raw;
    args.insert(args.end(), {"--image", raw.Path(), "--image-date", c.szImageDate});
    return std::make_unique<CSimMachine>(args);
}

} // namespace dvktest
