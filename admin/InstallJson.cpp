// An install session's result as one JSON object (dvksetup --json on a session); members
// in dvksetup(8), JSON REPORTS. Members not known are null.
#include "AdminCommands.h"
#include "JsonWriter.h"

namespace
{

// Writes only a value, so the caller must have written the key first. An empty sFile turns the
// whole image into null instead of an object full of nulls.
void JsonImage(CJsonWriter& json, const DVK_SESSION_IMAGE& image)
{
    if (image.sFile.empty())
    {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Member("file", image.sFile);
    json.Member("source", image.bFromOption ? "option" : "search");
    json.MemberOrNull("date", image.sDate);
    json.MemberOrNull("sha256", image.sSha256);
    json.MemberOrNull("file_sha256", image.sFileSha256);
    json.MemberOrNull("signature", image.sSignature);
    json.EndObject();
}

// The counters mean something only once bSummary is set. Without it the value is null, so that a
// reader cannot take a count of 0 for a measured one.
void JsonSectors(CJsonWriter& json, const DVK_SESSION_REPORT& report)
{
    if (!report.bSummary)
    {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Member("total", report.nSectors);
    // The flash driver's calls over all attempts; with --only-changed a sector that held
    // the image already is neither erased nor programmed, and counts as unchanged.
    json.Member("erased", report.nErased);
    json.Member("programmed", report.nProgrammed);
    json.Member("unchanged", report.nUnchanged);
    json.Member("skipped", report.nSkipped);
    json.EndObject();
}

} // namespace

// Builds the object in memory and prints it with one call at the end. Members come out in the
// order of the calls here, and each Key must be followed by exactly one value, which is why the
// branches below write null instead of leaving a member out.
void DvkPrintInstallJson(const DVK_SESSION_REPORT& report, FILE* pOut)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", DVK_JSON_SCHEMA);
    json.Member("command", "install");
    json.Member("outcome", report.sOutcome);
    json.Member("exit_status", report.nExit);
    json.Member("written", report.bWritten);
    json.MemberOrNull("message", report.sMessage);
    json.Key("image");
    JsonImage(json, report.image);
    // With no other images this is an empty array, not null.
    json.Key("other_images");
    json.BeginArray();
    for (const DVK_PASSED_NAME& other : report.otherImages)
    {
        json.BeginObject();
        json.Member("name", other.sName);
        json.Member("reason", other.sReason);
        json.EndObject();
    }
    json.EndArray();
    // This object is written in every case; what is not known is null member by member.
    json.Key("versions");
    json.BeginObject();
    json.MemberOrNull("name", report.sName);
    json.MemberOrNull("installed", report.sInstalled);
    json.MemberOrNull("image", report.sImageDate);
    json.MemberOrNull("after", report.sAfter);
    json.EndObject();
    json.Key("sectors");
    JsonSectors(json, report);
    json.Key("attempts");
    // Hangs on the same flag as the sector counters, so both are null or both are known.
    if (report.bSummary)
        json.Number(report.nAttempts);
    else
        json.Null();
    json.Key("backup");
    // Null says that no install was attempted. After an attempt, "taken" is derived from the file
    // name: a name gives true, an empty one gives false, and "reason" can then tell why.
    if (!report.bInstallAttempted)
        json.Null();
    else
    {
        json.BeginObject();
        json.Member("taken", !report.sBackupFile.empty());
        json.MemberOrNull("file", report.sBackupFile);
        json.MemberOrNull("reason", report.sNoBackupReason);
        json.EndObject();
    }
    json.MemberOrNull("restore_command", report.sRestoreCommand);
    json.Key("post_update");
    // Null means not known, which differs from "ran" being false.
    if (!report.bPostUpdateKnown)
        json.Null();
    else
    {
        json.BeginObject();
        json.Member("ran", report.bPostUpdateRan);
        json.Member("status", report.sPostUpdateStatus);
        json.EndObject();
    }
    json.Key("reboot");
    json.BeginObject();
    json.Member("needed", report.bRebootNeeded);
    json.Member("started", report.bRebootStarted);
    json.EndObject();
    json.Key("held_signal");
    // 0 stands for no held signal, as signal numbers start at 1.
    if (report.nHeldSignal != 0)
        json.Number(report.nHeldSignal);
    else
        json.Null();
    json.EndObject();
    fputs(json.Text().c_str(), pOut);
}
