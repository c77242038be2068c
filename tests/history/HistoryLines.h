/* Test support of the history tests: lines of the history file as the writer makes them,
 * with made-up digests, for files that a test writes itself. */
#ifndef DVK_HISTORYLINES_H
#define DVK_HISTORYLINES_H

#include <string>

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kDigestC(64, 'c');

// An attempt line as the writer makes one.
inline std::string Attempt(const std::string& sId, const std::string& sExtra = "")
{
    return R"({"schema": 1, "id": ")" + sId +
           R"(", "state": "pending", "time": "2026-12-21T09:13:57+01:00", "version": "1.0.0", )"
           R"("pid": 4242, "pid_start": 777, "boot_id": null, "image": "/var/drovik/w19.rom", )"
           R"("image_date": "06/01/2001", "image_sha256": ")" +
           kDigestA + R"(", "flash_sha256": ")" + kDigestB +
           R"(", "backup": "/var/drovik/backup/DVKW1901.0AF", "backup_sha256": null)" + sExtra +
           "}";
}

// sText with its first sFrom made sTo.
inline std::string Replaced(std::string sText, const std::string& sFrom, const std::string& sTo)
{
    const size_t n = sText.find(sFrom);
    if (n != std::string::npos)
        sText.replace(n, sFrom.size(), sTo);
    return sText;
}

// A completion line.
inline std::string Completion(const std::string& sId, const std::string& sState = "failed",
                              const std::string& sExtra = "")
{
    return R"({"schema": 1, "id": ")" + sId + R"(", "state": ")" + sState +
           R"(", "time": "2026-12-21T09:15:00+01:00", "exit_status": 1, "attempts": 3, )"
           R"("sectors_written": 5, "flash_sha256_after": ")" +
           kDigestC + R"(", "verified": false)" + sExtra + "}";
}

#endif
