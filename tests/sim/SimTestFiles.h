// Raw firmware contents and host files for the tests of the simulated server.
#ifndef DVK_SIMTESTFILES_H
#define DVK_SIMTESTFILES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// nSize bytes of a pseudo-random sequence; other seeds give other firmware.
inline std::string DvkSimTestPattern(size_t nSize, unsigned int nSeed)
{
    std::string sData(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i)
    {
        nSeed = nSeed * 1103515245u + 12345u;
        sData[i] = static_cast<char>(nSeed >> 16);
    }
    return sData;
}

// A host file holding sData, for the options of dvksim init; removed with the object.
class CSimTestFile
{
public:
    explicit CSimTestFile(const std::string& sData)
    {
        const char* szTmp = getenv("TMPDIR");
        std::string sTemplate =
            std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") + "/dvksimfile-XXXXXX";
        std::vector<char> name(sTemplate.begin(), sTemplate.end());
        name.push_back('\0');
        int nFd = mkstemp(name.data());
        EXPECT_GE(nFd, 0) << sTemplate;
        m_sPath = name.data();
        FILE* pFile = nFd >= 0 ? fdopen(nFd, "wb") : nullptr;
        if (pFile != nullptr)
        {
            EXPECT_EQ(sData.size(), fwrite(sData.data(), 1, sData.size(), pFile));
            fclose(pFile);
        }
    }
    ~CSimTestFile() { remove(m_sPath.c_str()); }
    CSimTestFile(const CSimTestFile&) = delete;
    CSimTestFile& operator=(const CSimTestFile&) = delete;
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

#endif
