/* Test support: temporary directories and whole files on the host.
 *
 * Nothing here knows the code under test; a test that cannot make its temporary directory
 * or write its input has nothing to test, so these print why and abort() instead. */
#ifndef DVK_TESTFILES_H
#define DVK_TESTFILES_H

#include <string>
#include <vector>

// Makes a new directory $TMPDIR/<sPrefix>XXXXXX ($TMPDIR when it is an absolute path,
// otherwise /tmp) and returns its path; aborts when it cannot.
std::string DvkMakeTempDir(const std::string& sPrefix);

// Opens a new file $TMPDIR/<sPrefix>XXXXXX for reading and writing and removes its name, so
// that it goes with its last descriptor; returns the descriptor, aborts when it cannot.
int DvkOpenUnnamedTempFile(const std::string& sPrefix);

// A temporary directory that exists for the lifetime of the object, removed with all it
// holds (links are removed, not followed).
class CTempDir
{
public:
    explicit CTempDir(const std::string& sPrefix = "dvk-test-");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Root() const { return m_sRoot; }
    std::string Path(const std::string& sName) const { return m_sRoot + "/" + sName; }

private:
    std::string m_sRoot;
};

// The contents of a regular file; "" when there is none (and for a FIFO, which would block).
std::string ReadWholeFile(const std::string& sPath);
std::vector<unsigned char> ReadBytes(const std::string& sPath); // empty likewise

// Writes the file anew; aborts when it cannot.
void WriteBytes(const std::string& sPath, const std::vector<unsigned char>& data);
void WriteText(const std::string& sPath, const std::string& sText);

// The lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& sText);

#endif
