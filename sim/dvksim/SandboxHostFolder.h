/* A folder of the host (/etc, /lib) as the sandbox shows it, built with a few mounts
 * instead of one bind per entry.
 *
 * The sandbox's folder is a tmpfs of its own, made read-only once it is filled (or, for
 * a folder that need not be read-only, a plain folder of the sandbox's root), holding
 * one symlink per entry of the host folder: a host entry that is a symlink is copied as
 * it is; any other entry points into the host folder itself, either at its place under
 * /usr (a folder that lies in /usr, which the sandbox binds whole) or through
 * HOST_LINK_DIR, a folder in it at which the whole host folder is bound read-only.
 * Entries the machine owns are left out and stand as empty folders instead: the mount
 * points of the machine's own folders, bound after; in the bound host folder, an empty
 * tmpfs (or /dev/null) covers the host's own copy of such an entry. A symlink costs bubblewrap no
 * mount and no look at the mount table, as a bind does. */
#ifndef DVK_SANDBOXHOSTFOLDER_H
#define DVK_SANDBOXHOSTFOLDER_H

#include <string>
#include <vector>

class CSandboxHostFolder
{
public:
    // The folder of the sandbox's copy that the whole host folder is bound at, when it is.
    static constexpr const char* HOST_LINK_DIR = ".host";

    // sPath: the host folder and its place in the sandbox (absolute); bReadOnly: a
    // read-only file system of its own (two mounts more).
    CSandboxHostFolder(const std::string& sPath, int bReadOnly)
        : m_sPath(sPath), m_bReadOnly(bReadOnly)
    {
    }

    // A host entry that is left out, and one of the machine's own folders (a path
    // relative to the folder, made empty).
    void Exclude(const std::string& sEntry) { m_excluded.push_back(sEntry); }
    void AddMountPoint(const std::string& sRelPath) { m_mountPoints.push_back(sRelPath); }

    // Appends the bubblewrap operations that make the folder. 0 with sWhy when the host
    // folder cannot be read.
    int AddTo(std::vector<std::string>& args, std::string& sWhy) const;

private:
    std::string m_sPath;
    int m_bReadOnly;
    std::vector<std::string> m_excluded;
    std::vector<std::string> m_mountPoints;
};

#endif
