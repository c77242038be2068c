// An install session's result as one JSON object (dvksetup --json on a session); members
// in dvksetup(8), JSON REPORTS. Members not known are null.
#include "AdminCommands.h"
#include "JsonWriter.h"

namespace
{

const char* OrNull(const std::string& sText)
{
    return sText.empty() ? nullptr : sText.c_str();
}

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
    json.Member("date", OrNull(image.sDate));
    json.Member("sha256", OrNull(image.sSha256));
    json.Member("file_sha256", OrNull(image.sFileSha256));
    json.Member("signature", OrNull(image.sSignature));
    json.EndObject();
}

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

void DvkPrintInstallJson(const DVK_SESSION_REPORT& report, FILE* pOut)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", DVK_JSON_SCHEMA);
    json.Member("command", "install");
    json.Member("outcome", report.sOutcome);
    json.Member("exit_status", report.nExit);
    json.Member("written", report.bWritten);
    json.Member("message", OrNull(report.sMessage));
    json.Key("image");
    JsonImage(json, report.image);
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
    json.Key("versions");
    json.BeginObject();
    json.Member("name", OrNull(report.sName));
    json.Member("installed", OrNull(report.sInstalled));
    json.Member("image", OrNull(report.sImageDate));
    json.Member("after", OrNull(report.sAfter));
    json.EndObject();
    json.Key("sectors");
    JsonSectors(json, report);
    json.Key("attempts");
    if (report.bSummary)
        json.Number(report.nAttempts);
    else
        json.Null();
    json.Key("backup");
    if (!report.bInstallAttempted)
        json.Null();
    else
    {
        json.BeginObject();
        json.Member("taken", !report.sBackupFile.empty());
        json.Member("file", OrNull(report.sBackupFile));
        json.Member("reason", OrNull(report.sNoBackupReason));
        json.EndObject();
    }
    json.Member("restore_command", OrNull(report.sRestoreCommand));
    json.Key("post_update");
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
    if (report.nHeldSignal != 0)
        json.Number(report.nHeldSignal);
    else
        json.Null();
    json.EndObject();
    fputs(json.Text().c_str(), pOut);
}
