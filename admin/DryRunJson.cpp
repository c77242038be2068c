// The dry run's report as one JSON object; members in dvksetup(8), JSON REPORTS.
#include "DryRunReport.h"

#include "AdminCommands.h"
#include "AdminReport.h"
#include "JsonWriter.h"

namespace
{

// Writes one object as the value of a key the caller has already written. The key lists come from
// the configured keys and are filled even when no signature was checked; the members from "state"
// on describe the check itself.
void JsonSignature(const DVK_UPDATE_PLAN& run, CJsonWriter& json)
{
    const CTrustedKeys& keys = run.keys;
    const CImageSignature& signature = run.signature;
    json.BeginObject();
    json.Member("keys_configured", keys.IsConfigured() != 0);
    json.Key("keys");
    json.BeginArray();
    for (const CTrustedKeys::TRUSTED_KEY& key : keys.GetKeys())
    {
        json.BeginObject();
        json.Member("key_id", key.key.GetKeyIdText());
        json.Member("file", key.sFile);
        json.EndObject();
    }
    json.EndArray();
    json.Key("ignored_keys");
    json.BeginArray();
    for (const CTrustedKeys::IGNORED_KEY& ignored : keys.GetIgnored())
    {
        json.BeginObject();
        json.Member("file", ignored.sFile);
        json.Member("reason", ignored.sWhy);
        json.EndObject();
    }
    json.EndArray();
    json.MemberOrNull("folder_problem", keys.GetFolderProblem());
    // Null says that no check was made, which keeps it apart from every named state a check can
    // end in.
    json.Member("state",
                run.bSignatureChecked ? CImageSignature::StateName(signature.m_nState) : nullptr);
    json.MemberOrNull("signature_file", signature.m_sSignatureFile);
    json.MemberOrNull("key_id", signature.m_sKeyId);
    json.MemberOrNull("key_file", signature.m_sKeyFile);
    // The key id decides, not the comment's own length: with a key id an empty comment stays an
    // empty string, and without one the member is null. The pointer stays good because the
    // signature belongs to the caller's plan.
    json.Member("trusted_comment",
                signature.m_sKeyId.empty() ? nullptr : signature.m_sTrustedComment.c_str());
    // A valid signature needs no reason, so an empty string is passed to make the member null
    // whatever m_sWhy holds.
    json.MemberOrNull("reason", signature.m_nState == IMAGE_SIGNATURE_VALID ? std::string()
                                                                            : signature.m_sWhy);
    json.EndObject();
}

} // namespace

// Builds the whole object in memory and prints it at the end. A part that does not apply is
// written as null instead of being left out, so a program finds the same top-level members in
// every report. Each Key call must be followed by exactly one value, which is why each condition
// below has a branch that writes null.
void DvkPrintDryRunJson(const DVK_UPDATE_PLAN& run, FILE* pOut)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", DVK_JSON_SCHEMA);
    json.Member("command", "dry-run");

    json.Key("machine");
    json.BeginObject();
    json.Member("rom_name", run.machine.sROMName);
    json.Member("rom_date", run.machine.sROMDate);
    json.Member("rom_family", run.machine.sFamily);
    json.Member("product", run.machine.sProduct);
    json.Member("smbios_source", run.machine.sSmbiosSource);
    json.EndObject();

    const DVK_RECORD_FACTS& record = run.record;
    json.Key("record");
    json.BeginObject();
    json.MemberOrNull("file", record.sFile);
    json.Member("status", record.sStatus);
    json.Member("status_text", record.sStatusText);
    json.Key("fields");
    // The file and status above are given even when the record could not be read; just the fields
    // become null.
    if (!record.bFieldsRead)
        json.Null();
    else
    {
        const ROM_DEVICE_INFO& info = record.record.info;
        json.BeginObject();
        json.Member("product_name", info.szProductName);
        json.Member("rom_family", info.szROMName);
        json.Member("base_address", info.dwBaseAddress);
        json.Member("num_sectors", info.dwNumSectors);
        json.Member("sector_length", info.dwSectorLength);
        json.Member("file_spec", info.szFileSpec);
        json.Member("flash_driver", info.szFlashDriver);
        json.Member("rom_driver", info.szROMDriver);
        json.Member("min_installed_date", info.szMinTargetROMVersion);
        json.Member("min_image_date", info.szMinSourceROMVersion);
        json.Key("skip_sectors");
        json.BeginArray();
        // The list is written as bare numbers, and stays an empty array when no sector is skipped.
        for (uint32_t dwSector : record.record.skip)
            json.Number(dwSector);
        json.EndArray();
        json.EndObject();
    }
    json.EndObject();

    json.Key("checks");
    json.BeginArray();
    for (const DVK_CHECK_FACT& check : run.checks)
    {
        json.BeginObject();
        json.Member("name", check.sName);
        json.Member("made", check.bMade);
        // A check that was not made never shows as passed, whatever bPass holds; "made" tells it
        // apart from a check that failed.
        json.Member("pass", check.bMade && check.bPass);
        json.Member("reason", check.sReason);
        json.EndObject();
    }
    json.EndArray();
    json.Member("supported", run.bSupported);

    json.Key("image");
    // Image, signature and backup all hang on bHasROM: without a ROM object there is nothing to
    // describe, and the three are null together.
    if (run.bHasROM)
        DvkJsonImage(json, run.image);
    else
        json.Null();

    json.Key("signature");
    if (run.bHasROM)
        JsonSignature(run, json);
    else
        json.Null();

    json.Key("versions");
    json.BeginObject();
    json.Member("name", run.sName);
    json.Member("installed", run.sCurrent);
    json.Member("image", run.sNew);
    json.EndObject();
    json.Key("install_state");
    json.BeginObject();
    json.Member("code", run.state.nState);
    json.Member("name", DvkInstallStateName(run.state.nState));
    // szMessage is a character array, so its first character shows whether there is a text; an
    // empty one becomes null.
    json.Member("message", run.state.szMessage[0] ? run.state.szMessage : nullptr);
    json.EndObject();

    json.Key("sectors");
    // The action of each sector is asked for here, and follows the same bOnlyChanged as the count
    // below.
    DvkJsonSectors(json, run.sectors, true, run.bOnlyChanged);
    const int nToWrite = DvkSectorsToWrite(run.sectors, run.bOnlyChanged);
    json.Key("sectors_to_write");
    // An empty list would count as 0 and read as if nothing had to be written, so it becomes null,
    // as does the -1 of a count that cannot be known.
    if (run.sectors.empty() || nToWrite < 0)
        json.Null();
    else
        json.Number(nToWrite);

    json.Key("backup");
    if (!run.bHasROM)
        json.Null();
    else
    {
        json.BeginObject();
        json.MemberOrNull("file", run.sBackupFile);
        json.Member("exists", run.bBackupExists);
        json.Member("replaces", false); // a backup never replaces a file
        json.Member("saved", run.bBackupSaved);
        json.MemberOrNull("moves_aside", run.sBackupMovedAside);
        json.MemberOrNull("moved_to", run.sBackupMovedTo);
        json.MemberOrNull("problem", run.sBackupProblem);
        // This reason is kept with the history facts, but it is reported here because it concerns
        // the backup.
        json.MemberOrNull("not_needed", run.history.sBackupNotNeeded);
        json.EndObject();
    }

    json.Key("history");
    // Null means the history was not asked; an object with empty notes means it was asked and had
    // nothing to say.
    if (!run.history.bAsked)
        json.Null();
    else
    {
        json.BeginObject();
        json.Member("left_partly_written", run.history.bLeftPartlyWritten);
        json.Key("notes");
        json.BeginArray();
        for (const std::string& sLine : run.history.lines)
            json.String(sLine);
        json.EndArray();
        json.MemberOrNull("record_problem", run.history.sRecordProblem);
        json.EndObject();
    }

    json.Key("drivers");
    json.BeginArray();
    for (const DVK_DRIVER_FACT& driver : run.drivers)
    {
        json.BeginObject();
        json.Member("role", driver.sRole);
        json.Member("library", driver.sLibrary);
        json.Member("loads", driver.bLoads);
        json.MemberOrNull("error", driver.sError);
        json.Key("exports");
        json.BeginObject();
        // The export's name is itself the member key and its value says whether it was found, as
        // in "exports": {"Name": true}.
        for (const std::pair<std::string, bool>& entry : driver.exports)
            json.Member(entry.first.c_str(), entry.second);
        json.EndObject();
        json.EndObject();
    }
    json.EndArray();

    json.Key("lock");
    json.BeginObject();
    // No separate flag exists for the lock: an empty problem text stands for it, so "held" true
    // goes together with "problem" null.
    json.Member("held", run.sLockProblem.empty());
    json.MemberOrNull("problem", run.sLockProblem);
    json.EndObject();

    json.Key("log");
    json.BeginObject();
    json.Member("file", run.sLogFile);
    json.Member("writable", run.bLogWritable);
    // The flag decides, so a text left in sLogProblem is not reported for a log that can be
    // written.
    json.Member("problem", run.bLogWritable ? nullptr : run.sLogProblem.c_str());
    json.EndObject();

    json.Key("decision");
    json.BeginObject();
    json.Member("force", run.bForce);
    json.Member("only_changed", run.bOnlyChanged);
    json.Member("install", run.decision.bInstall);
    json.Member("result", run.decision.sResult);
    json.Member("reason", run.decision.sReason);
    json.EndObject();
    // The same number DvkRunDryRun returns, so the report and the process status agree.
    json.Member("exit_status", run.decision.nExit);
    json.EndObject();
    // The only write to pOut, made once the outer object is closed.
    fputs(json.Text().c_str(), pOut);
}
