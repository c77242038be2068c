// The faults file of a simulated server: key=value lines, blanks around either allowed;
// '#' starts a comment. Each simulated part takes its own keys and passes over the rest.
// Numbers are decimal or 0x-hexadecimal. Written without the C++ standard library: the
// simulated ROM driver, which reads this file, links against the C library only.
#ifndef DVK_SIMFAULTSFILE_H
#define DVK_SIMFAULTSFILE_H

#include <stdint.h>
#include <stdio.h>

// One line of the file cut into its key and its value.
class CSimFaultLine
{
public:
    // 0 when the line, its comment and line end cut off, holds no '='.
    int Split(const char* szLine);

    const char* Key() const { return m_szKey; }
    // The value may be cut up in place (lists of items).
    char* Value() { return m_szValue; }

private:
    char m_szText[256];
    char* m_szKey = nullptr;
    char* m_szValue = nullptr;
};

// Drops the blanks at the end of szText in place; returns its first character that is not
// a blank.
char* DvkSimTrimBlanks(char* szText);

// A whole-token unsigned number up to nMax; 0 when the text is not one. With ppEnd the
// number may be followed by other text, and *ppEnd is set to where it starts.
int DvkSimParseFaultNumber(const char* szText, uint64_t nMax, uint64_t& nValue,
                           const char** ppEnd = nullptr);

// Hands each line of the file to faults.ParseLine(); a missing file has no lines.
template <class TFaults> void DvkSimReadFaultsFile(const char* szFileName, TFaults& faults)
{
    FILE* pFile = fopen(szFileName, "re");
    if (pFile == nullptr)
        return;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        faults.ParseLine(szLine);
    fclose(pFile);
}

#endif
