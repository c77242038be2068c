// The administrator's trusted signing keys: minisign public key files *.pub in
// /etc/dvksetup/trusted.d. Signing is off while that folder does not exist, or is a real
// folder (no symlink) owned by root, readable by it and not writable by group or others,
// that holds no *.pub file. Anything else at its place (a link, a plain file, a folder of
// another owner or mode, one that cannot be examined or read) configures signing with no
// key, so every image is refused. A key counts only from a regular file owned by root and
// not writable by group or others that parses; any other key file is ignored, with the
// reason kept for the log. Keys are configured as soon as the folder holds one *.pub file,
// whether it counts or not, so that a key file that fails its checks never turns the
// signature check off.
#ifndef DVK_TRUSTEDKEYS_H
#define DVK_TRUSTEDKEYS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "MinisignKey.h"

#define DVK_TRUSTED_KEYS_DIRECTORY "/etc/dvksetup/trusted.d"
#define DVK_TRUSTED_KEY_SUFFIX ".pub"

class CTrustedKeys
{
public:
    struct TRUSTED_KEY
    {
        std::string sFile; // full path
        CMinisignKey key;
    };
    struct IGNORED_KEY
    {
        std::string sFile;
        std::string sWhy;
    };

    CTrustedKeys();

    // Reads the key files of szDirectory in byte order of their names, replacing what was
    // read before. A missing folder configures nothing; one that cannot be read or is
    // refused counts as configured, with no key. uidOwner is the owner that key files and
    // folder must have.
    void Load(const char* szDirectory = DVK_TRUSTED_KEYS_DIRECTORY, uid_t uidOwner = 0);

    // 1 when a signature is required: a key file is there, or the folder cannot be read.
    int IsConfigured() const { return m_bConfigured; }
    const std::vector<TRUSTED_KEY>& GetKeys() const { return m_keys; }
    const std::vector<IGNORED_KEY>& GetIgnored() const { return m_ignored; }
    // When the folder could not be read or is refused: why; else empty.
    const std::string& GetFolderProblem() const { return m_sFolderProblem; }
    // One log line for each ignored key file and for an unreadable folder.
    std::vector<std::string> GetLogLines() const;

    // 1 for a name of a key file: "*.pub", not hidden.
    static int IsKeyFileName(const char* szName);

private:
    int m_bConfigured;
    int m_bFolderRefused; // the folder's kind, owner or mode refuses it
    std::vector<TRUSTED_KEY> m_keys;
    std::vector<IGNORED_KEY> m_ignored;
    std::string m_sFolderProblem;
};

#endif
