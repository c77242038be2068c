// An output file that appears whole or not at all: written under a temporary name beside
// it, made durable, then renamed over the final name. Until Commit succeeds the final
// name is untouched; a failure or an early return removes the temporary file.
#ifndef DVK_OUTPUTFILE_H
#define DVK_OUTPUTFILE_H

#include <string>

class COutputFile
{
public:
    COutputFile();
    ~COutputFile(); // removes the temporary file unless committed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the temporary file for sPath (mode 0666 less the umask); 1 on success.
    int Open(const std::string& sPath, std::string& sError);
    int GetFile() const { return m_nFile; }
    // Writes all ulSize bytes; 1 on success.
    int Write(const char* pData, unsigned long ulSize, std::string& sError);
    // Flushes the file to disk, renames it to the final name and flushes the directory.
    int Commit(std::string& sError);

private:
    void Discard();

    std::string m_sPath;
    std::string m_sTemp;
    int m_nFile;
};

#endif
