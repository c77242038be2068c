// dvkimage: makes and inspects firmware image files. The subcommands and the helpers they
// share.
#ifndef DVK_TOOLS_IMAGETOOL_H
#define DVK_TOOLS_IMAGETOOL_H

#include <memory>
#include <string>
#include <vector>

// Exit statuses: success, a failed operation or a bad image, a wrong command line.
#define TOOL_OK 0
#define TOOL_FAILED 1
#define TOOL_USAGE 2

// Each subcommand takes its own argument vector, argv[0] being the subcommand's name.
int RunPack(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunVerify(int argc, char** argv);
int RunUnpack(int argc, char** argv);

// "dvkimage: <command>: <problem>" on stderr (no command part for an empty command);
// the results give the exit status.
int ToolFailure(const char* szCommand, const std::string& sProblem);
int ToolUsage(const char* szCommand, const std::string& sProblem, const char* szUsage);
// The usage error for what getopt_long returned as nOption ('?' or ':'; option strings
// begin with ':' and opterr is 0, so the tool words the message itself).
int BadOption(const char* szCommand, int nOption, char** argv, const char* szUsage);
// The options of a command whose only option is -h/--help: 1 to go on with the operands
// from optind; 0 when the command is done (help printed, or a bad option), nStatus being
// its exit status.
int ParseHelpOption(const char* szCommand, int argc, char** argv, const char* szUsage,
                    int& nStatus);

// A byte count: decimal, or hexadecimal after 0x; 1 when the whole text is a number.
int ParseCount(const char* szText, unsigned long& ulValue);
// A text in quotes with every byte outside printable ASCII as \xNN.
std::string QuoteText(const char* szText);

// Whole-file reading and writing; on failure sError tells why. The written file appears
// whole or not at all (an earlier file of the name stays until then).
int ReadWholeFile(const std::string& sPath, std::vector<char>& data, std::string& sError);
int WriteWholeFile(const std::string& sPath, const char* pData, unsigned long ulSize,
                   std::string& sError);

// One pass over an image file's chunks, checking each one's checksum and decompression.
struct IMAGE_SCAN
{
    unsigned long ulChunks = 0;    // chunks read completely
    unsigned long ulImageSize = 0; // bytes of the decompressed image over sound chunks
    bool bSound = false;           // every chunk read, matched its checksum and decoded
    std::string sProblem;          // the first fault found
};
// Walks the file; with bPrint every chunk's header fields and findings go to stdout.
int ScanImage(const std::string& sPath, bool bPrint, IMAGE_SCAN& scan);
// The decompressed image, read the way the setup program reads it into ulImageSize bytes
// (what a sound scan found); 0 with sProblem when it does not come out whole.
int ReadImage(const std::string& sPath, unsigned long ulImageSize, std::unique_ptr<char[]>& pImage,
              std::string& sProblem);

// The largest image the tool decompresses into memory.
#define TOOL_MAX_IMAGE_SIZE 0x40000000UL

#endif
