// CAtomicFile: a new file that appears at its name only whole, and never in place of
// another. It is written through its own descriptor alone, never reopened by a name that
// someone could swap meanwhile. On Linux the file is made nameless in its folder
// (O_TMPFILE) and linked to its name through /proc/self/fd/N with AT_SYMLINK_FOLLOW (a
// plain linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH). Where the file system
// refuses O_TMPFILE (NFS, vfat, older overlayfs) it is made under a temporary name in the
// same folder, exclusively and never through a link, and moved to its name with
// renameat2(RENAME_NOREPLACE). Either way the file is flushed to disk before it gets its
// name, and the folder after; a file never committed leaves nothing behind.
#ifndef DVK_ATOMICFILE_H
#define DVK_ATOMICFILE_H

#include <sys/types.h>

#include <string>

class CAtomicFile
{
public:
    // szPath: the file's final name. bNameless 0 goes straight to the temporary name, as
    // on a file system without O_TMPFILE.
    explicit CAtomicFile(const char* szPath, int bNameless = 1);
    ~CAtomicFile(); // removes a file not committed
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Makes the file, mode nMode; 1, or 0 with the reason in sWhy.
    int Create(mode_t nMode, std::string& sWhy);
    // The descriptor to write the contents to, -1 before Create.
    int GetDescriptor() const { return m_nFile; }
    // 1 when the file was made under a temporary name (O_TMPFILE refused).
    int HasTemporaryName() const { return m_sTempName.empty() ? 0 : 1; }
    // Flushes the file, gives it its name (failing with EEXIST rather than replacing
    // anything there), flushes the folder and closes it; 1, or 0 with sWhy, the file then
    // gone.
    int Commit(std::string& sWhy);

private:
    // Gives up the file: its temporary name removed, the descriptors closed.
    void Discard();
    int LinkNameless(std::string& sWhy);
    int MoveTemporary(std::string& sWhy);

    std::string m_sPath;
    std::string m_sFolder;
    std::string m_sName;
    std::string m_sTempName; // in the folder; empty for a nameless file
    int m_bNameless;
    int m_nFolder;
    int m_nFile;
};

#endif
