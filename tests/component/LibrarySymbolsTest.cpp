// The symbols a host can bind: libdvkcomp.so exports the three entry points and
// nothing else and needs only the system's C and C++ runtime; dvksetup holds
// the entry points but keeps them out of its dynamic symbol table. Reads the
// files with nm and readelf; nothing is loaded.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"

namespace
{

const std::set<std::string> kEntryPoints = {"GetInterfaceVersion", "GetProperty", "Install"};

// Defined symbols as nm lists them: "TYPE NAME" for every line with an address.
std::set<std::string> DefinedSymbols(const std::vector<std::string>& nmArgs)
{
    std::vector<std::string> argv = {"nm", "--defined-only"};
    argv.insert(argv.end(), nmArgs.begin(), nmArgs.end());
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    std::set<std::string> symbols;
    std::istringstream lines(result.sOut);
    std::string sAddress, sType, sName;
    for (std::string sLine; std::getline(lines, sLine);)
    {
        std::istringstream fields(sLine);
        if (fields >> sAddress >> sType >> sName)
            symbols.insert(sType + " " + sName);
    }
    return symbols;
}

std::set<std::string> Functions(const std::set<std::string>& names)
{
    std::set<std::string> symbols;
    for (const std::string& sName : names)
        symbols.insert("T " + sName);
    return symbols;
}

TEST(HostLibrary, ExportsExactlyTheEntryPoints)
{
    EXPECT_EQ(DefinedSymbols({"-D", DvkLibDir() + "/libdvkcomp.so"}), Functions(kEntryPoints));
}

TEST(HostLibrary, NeedsOnlyTheSystemRuntime)
{
    // The C and C++ runtime, libsodium and libcrypto: a host installer's install checks the
    // image's signature and keeps the history's digests as dvksetup does.
    std::set<std::string> allowed = {"libc.so.6",     "libstdc++.so.6", "libm.so.6",
                                     "libgcc_s.so.1", "libdl.so.2",     "libsodium.so.23",
                                     "libcrypto.so.3"};
#ifdef DVK_SANITIZED
    allowed.insert({"libasan.so.8", "libubsan.so.1"});
#endif
    DVK_RUN_RESULT result = DvkRunProgram({"readelf", "-d", DvkLibDir() + "/libdvkcomp.so"});
    ASSERT_EQ(result.nExitCode, 0) << result.sErr;
    std::istringstream lines(result.sOut);
    int nNeeded = 0;
    for (std::string sLine; std::getline(lines, sLine);)
    {
        if (sLine.find("(NEEDED)") == std::string::npos)
            continue;
        size_t nOpen = sLine.find('[');
        size_t nClose = sLine.find(']', nOpen);
        ASSERT_NE(nClose, std::string::npos) << sLine;
        std::string sLibrary = sLine.substr(nOpen + 1, nClose - nOpen - 1);
        EXPECT_EQ(allowed.count(sLibrary), 1u) << "needs " << sLibrary;
        ++nNeeded;
    }
    EXPECT_GT(nNeeded, 0) << result.sOut;
}

TEST(SetupProgram, HoldsTheEntryPointsWithoutExportingThem)
{
    const std::string sProgram = DvkBinDir() + "/dvksetup";
    std::set<std::string> all = DefinedSymbols({sProgram});
    for (const std::string& sSymbol : Functions(kEntryPoints))
        EXPECT_EQ(all.count(sSymbol), 1u) << sSymbol << " missing from dvksetup";

    for (const std::string& sSymbol : DefinedSymbols({"-D", sProgram}))
        EXPECT_EQ(kEntryPoints.count(sSymbol.substr(sSymbol.find(' ') + 1)), 0u)
            << sSymbol << " exported by dvksetup";
}

} // namespace
