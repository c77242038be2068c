// The dry run's report as text.
#include "DryRunReport.h"

#include <string>

#include "AdminReport.h"
#include "PrintableText.h"
#include "rombase.h"

namespace
{

// A text of the firmware, a file name or a key's as the console shows it.
std::string Shown(const std::string& sText)
{
    // The text is passed as a C string, so it ends at its first zero byte. Callers take c_str() of
    // the returned temporary inside the fprintf call, which is good until that statement ends; the
    // pointer must not be kept longer.
    return DvkPrintableText(sText.c_str());
}

// All three marks are four characters wide, so the names after them line up. bPass has no meaning
// until the check was made, so bMade is tested first.
const char* CheckMark(const DVK_CHECK_FACT& check)
{
    if (!check.bMade)
        return "----";
    return check.bPass ? "pass" : "FAIL";
}

// Lists the keys first, then the state of the check, then what is known about a signature that was
// not accepted. The caller prints this part only when there is a ROM object.
void PrintSignature(const DVK_UPDATE_PLAN& run, FILE* pOut)
{
    fputs("\nSignature\n", pOut);
    const CTrustedKeys& keys = run.keys;
    if (!keys.IsConfigured())
        fprintf(pOut, "  trusted keys:     none in %s\n", DVK_TRUSTED_KEYS_DIRECTORY);
    // Independent of the line above: a folder that cannot be used may give both lines.
    if (!keys.GetFolderProblem().empty())
        fprintf(pOut, "  trusted keys:     %s\n", Shown(keys.GetFolderProblem()).c_str());
    for (const CTrustedKeys::TRUSTED_KEY& key : keys.GetKeys())
        fprintf(pOut, "  trusted key:      %s (%s)\n", Shown(key.key.GetKeyIdText()).c_str(),
                Shown(key.sFile).c_str());
    for (const CTrustedKeys::IGNORED_KEY& ignored : keys.GetIgnored())
        fprintf(pOut, "  ignored key file: %s: %s\n", Shown(ignored.sFile).c_str(),
                Shown(ignored.sWhy).c_str());
    // Without a check there is no state, key or comment to show, so the part ends here, after the
    // keys.
    if (!run.bSignatureChecked)
    {
        fputs("  state:            no image\n", pOut);
        return;
    }
    const CImageSignature& signature = run.signature;
    // The line is left open; both branches below finish it, one with the key and the other with
    // the reason.
    fprintf(pOut, "  state:            %s", CImageSignature::StateName(signature.m_nState));
    if (signature.m_nState == IMAGE_SIGNATURE_VALID)
        fprintf(pOut, ", by key %s (%s)\n", Shown(signature.m_sKeyId).c_str(),
                Shown(signature.m_sKeyFile).c_str());
    else
        fprintf(pOut, ": %s\n", Shown(signature.m_sWhy).c_str());
    // A valid signature has its key on the state line already. For another state the key id, when
    // the signature file gave one, tells which key it claims.
    if (!signature.m_sKeyId.empty() && signature.m_nState != IMAGE_SIGNATURE_VALID)
        fprintf(pOut, "  signed by key:    %s\n", Shown(signature.m_sKeyId).c_str());
    // A missing signature has no comment to show, even though the name of the file looked for may
    // be set. An empty key id stands for a signature file that could not be parsed.
    if (!signature.m_sSignatureFile.empty() && signature.m_nState != IMAGE_SIGNATURE_MISSING)
        fprintf(pOut, "  trusted comment:  %s\n",
                signature.m_sKeyId.empty() ? "(none: the signature file does not parse)"
                                           : Shown(signature.m_sTrustedComment).c_str());
}

} // namespace

// Prints the plan part by part straight to pOut and decides nothing itself: the counts, states and
// exit status are those the JSON view uses. Unlike that view, it leaves out parts that do not
// apply, or says in words why they are empty.
void DvkPrintDryRunText(const DVK_UPDATE_PLAN& run, FILE* pOut)
{
    fputs("Dry run: nothing is written, no driver is called.\n\n", pOut);
    fputs("Machine\n", pOut);
    fprintf(pOut, "  ROM name:         %s\n", Shown(run.machine.sROMName).c_str());
    fprintf(pOut, "  ROM date:         %s\n", Shown(run.machine.sROMDate).c_str());
    fprintf(pOut, "  ROM family:       %s\n", Shown(run.machine.sFamily).c_str());
    fprintf(pOut, "  product:          %s\n", Shown(run.machine.sProduct).c_str());
    fprintf(pOut, "  SMBIOS source:    %s\n", Shown(run.machine.sSmbiosSource).c_str());

    const DVK_RECORD_FACTS& record = run.record;
    fprintf(pOut, "\nConfiguration record %s\n",
            record.sFile.empty() ? "(none)" : Shown(record.sFile).c_str());
    fprintf(pOut, "  status:           %s\n", Shown(record.sStatusText).c_str());
    // Without fields the part ends after the status, which says what is wrong with the record.
    if (record.bFieldsRead)
    {
        const ROM_DEVICE_INFO& info = record.record.info;
        fprintf(pOut, "  product name:     %s\n", Shown(info.szProductName).c_str());
        fprintf(pOut, "  ROM family:       %s\n", Shown(info.szROMName).c_str());
        fprintf(pOut, "  flash base:       %s\n", DvkHex32(info.dwBaseAddress).c_str());
        fprintf(pOut, "  sectors:          %u of %u bytes\n", info.dwNumSectors,
                info.dwSectorLength);
        fprintf(pOut, "  image pattern:    %s\n", Shown(info.szFileSpec).c_str());
        // The record holds the bare driver name, and the prefix and suffix are added for display:
        // "abc" is shown as libabc.so.
        fprintf(pOut, "  flash driver:     lib%s.so\n", Shown(info.szFlashDriver).c_str());
        fprintf(pOut, "  ROM driver:       lib%s.so\n", Shown(info.szROMDriver).c_str());
        // An empty date in the record means that no limit is set. The temporary made by Shown
        // inside the conditional lives until the fprintf call is over.
        fprintf(pOut, "  oldest installed: %s\n",
                info.szMinTargetROMVersion[0] ? Shown(info.szMinTargetROMVersion).c_str()
                                              : "(no limit)");
        fprintf(pOut, "  oldest image:     %s\n",
                info.szMinSourceROMVersion[0] ? Shown(info.szMinSourceROMVersion).c_str()
                                              : "(no limit)");
        std::string sSkip;
        // The comma goes before each entry but the first, so sectors 6 and 7 give "6,7" and an
        // empty list stays empty for the "(none)" below.
        for (uint32_t dwSector : record.record.skip)
            sSkip += (sSkip.empty() ? "" : ",") + std::to_string(dwSector);
        fprintf(pOut, "  skipped sectors:  %s\n", sSkip.empty() ? "(none)" : sSkip.c_str());
    }

    fputs("\nSupport checks\n", pOut);
    for (const DVK_CHECK_FACT& check : run.checks)
        fprintf(pOut, "  %s  %-15s %s\n", CheckMark(check), Shown(check.sName).c_str(),
                Shown(check.sReason).c_str());
    fprintf(pOut, "  supported: %s\n", run.bSupported ? "yes" : "no");

    fputs("\nImage\n", pOut);
    // The image is looked for only with a ROM object, so without one a single line replaces the
    // whole part.
    if (!run.bHasROM)
        fputs("  not looked for: no usable configuration record\n", pOut);
    else
    {
        const DVK_IMAGE_FACTS& image = run.image;
        // An image named by the option has no pattern and no passed-over names worth printing,
        // since no directory was searched.
        if (image.bFromOption)
            fputs("  named by --image; the data directory is not searched\n", pOut);
        else
        {
            fprintf(pOut, "  search:           %s for '%s'%s\n", ROM_DATA_DIRECTORY,
                    Shown(image.sPattern).c_str(), image.bSearched ? "" : " (cannot be read)");
            for (const DVK_PASSED_NAME& passed : image.passedOver)
                fprintf(pOut, "  passed over:      %s: %s\n", Shown(passed.sName).c_str(),
                        Shown(passed.sReason).c_str());
        }
        fprintf(pOut, "  file:             %s\n",
                image.sFile.empty() ? "(none)" : Shown(image.sFile).c_str());
        // With no file there is no header, date or size to describe; the problem line further down
        // still says why.
        if (!image.sFile.empty())
        {
            fprintf(pOut, "  product id:       %s\n",
                    image.bHeaderRead ? Shown(image.sProductId).c_str() : "(no header)");
            fprintf(pOut, "  date:             %s\n",
                    image.bHasDate ? Shown(image.sDate).c_str() : "(none)");
            fprintf(pOut, "  for this family:  %s\n", image.bCompatible ? "yes" : "no");
            // The decompression result is shown only for an image of this family, as for another
            // one the "no" above settles the matter.
            if (image.bCompatible)
            {
                if (image.bDecompresses)
                    fprintf(pOut, "  decompressed:     %llu bytes, the ROM has %llu: %s\n",
                            static_cast<unsigned long long>(image.ullImageSize),
                            static_cast<unsigned long long>(image.ullRomSize),
                            image.bFits ? "fits" : "does not fit");
                else
                    fputs("  decompressed:     fails\n", pOut);
            }
        }
        // Stands outside the file test, so that a search that found nothing can still give its
        // reason.
        if (!image.sProblem.empty())
            fprintf(pOut, "  problem:          %s\n", Shown(image.sProblem).c_str());
    }

    if (run.bHasROM)
        PrintSignature(run, pOut);

    fputs("\nVersions\n", pOut);
    fprintf(pOut, "  name:             %s\n", Shown(run.sName).c_str());
    fprintf(pOut, "  installed:        %s\n", Shown(run.sCurrent).c_str());
    fprintf(pOut, "  image:            %s\n", Shown(run.sNew).c_str());
    fprintf(pOut, "  install state:    %s (%d)\n", DvkInstallStateName(run.state.nState),
            run.state.nState);
    if (run.state.szMessage[0] != '\0')
        fprintf(pOut, "  message:          %s\n", Shown(run.state.szMessage).c_str());

    // With no sector facts the whole part is left out, where the JSON view writes an empty array
    // and a null count.
    if (!run.sectors.empty())
    {
        fputs("\nSectors (flash against the image)\n", pOut);
        for (const DVK_SECTOR_FACT& sector : run.sectors)
        {
            // Skipping is tested first because it overrides the comparison: the state of such a
            // sector is not shown, and neither bOnlyChanged nor a difference makes it written.
            if (sector.bSkipped)
                fprintf(pOut, "  sector %d at %s: skipped, left as it is\n", sector.nSector,
                        DvkHex32(sector.dwAddress).c_str());
            else
                fprintf(pOut, "  sector %d at %s: %s; the flash %s\n", sector.nSector,
                        DvkHex32(sector.dwAddress).c_str(),
                        DvkSectorWritten(sector, run.bOnlyChanged) ? "erase and program"
                                                                   : "left as it is",
                        sector.nState == DVK_SECTOR_EQUAL     ? "equals the image already"
                        : sector.nState == DVK_SECTOR_DIFFERS ? "differs from the image"
                                                              : "was not compared");
        }
        fprintf(pOut, "  %s\n", DvkSectorsToWriteText(run.sectors, run.bOnlyChanged).c_str());
    }
    // One test covers the backup, the history and the drivers; without a ROM object the report
    // goes on with the lock and the log.
    if (run.bHasROM)
    {
        fputs("\nBackup\n", pOut);
        const std::string& sNotNeeded = run.history.sBackupNotNeeded;
        // Three cases, in this order: no backup file can be named, the file already holds the
        // flash, or this update is to write it. Only the last one may move an older file aside.
        if (run.sBackupFile.empty())
        {
            fprintf(pOut, "  none: %s\n", Shown(run.sBackupProblem).c_str());
            if (!sNotNeeded.empty())
                fprintf(pOut, "  the update goes on without one: %s\n", Shown(sNotNeeded).c_str());
        }
        else if (run.bBackupSaved)
            fprintf(pOut, "  %s (holds the flash already; nothing is written)\n",
                    Shown(run.sBackupFile).c_str());
        else
        {
            // Printed before the line of the new file, in the order in which the update would do
            // it: the old file has to leave the name before the new one takes it.
            if (!run.sBackupMovedAside.empty())
                fprintf(pOut, "  %s is not a sound backup image: moved to %s first\n",
                        Shown(run.sBackupMovedAside).c_str(), Shown(run.sBackupMovedTo).c_str());
            fprintf(pOut, "  %s (written by this update)\n", Shown(run.sBackupFile).c_str());
        }
        // Covers the case of a backup still to be written. With no file name the reason was
        // printed above, and a saved backup cannot fail any more, so the reason appears at most
        // once.
        if (!run.sBackupFile.empty() && !run.bBackupSaved && !sNotNeeded.empty())
            fprintf(pOut, "  when it cannot be written, the update goes on without it: %s\n",
                    Shown(sNotNeeded).c_str());
        // Nothing is printed when the history was not asked, so a missing part does not mean an
        // empty history.
        if (run.history.bAsked)
        {
            fputs("\nUpdate history\n", pOut);
            fprintf(pOut, "  the flash:        %s\n",
                    run.history.bLeftPartlyWritten
                        ? "left by an update that failed or did not finish"
                        : "not recorded as left by an update that failed or did not finish");
            for (const std::string& sLine : run.history.lines)
                fprintf(pOut, "  %s\n", Shown(sLine).c_str());
            // The joined string is a temporary that lives to the end of the fprintf call, so its
            // c_str() may be passed here.
            fprintf(pOut, "  the attempt:      %s\n",
                    run.history.sRecordProblem.empty()
                        ? "can be recorded"
                        : ("cannot be recorded: " + Shown(run.history.sRecordProblem)).c_str());
        }
        fputs("\nDrivers (loaded and unloaded, nothing called)\n", pOut);
        for (const DVK_DRIVER_FACT& driver : run.drivers)
        {
            fprintf(pOut, "  %-5s %s: ", Shown(driver.sRole).c_str(),
                    Shown(driver.sLibrary).c_str());
            // The exports of a library that does not load cannot be looked up, so its line ends
            // with the error and the loop goes to the next driver.
            if (!driver.bLoads)
            {
                fprintf(pOut, "does not load: %s\n", Shown(driver.sError).c_str());
                continue;
            }
            // The line is put together piece by piece, as in "loads, A found, B MISSING", and the
            // newline comes after the last export.
            fputs("loads", pOut);
            for (const std::pair<std::string, bool>& entry : driver.exports)
                fprintf(pOut, ", %s %s", Shown(entry.first).c_str(),
                        entry.second ? "found" : "MISSING");
            fputc('\n', pOut);
        }
    }

    // Printed only when there is a problem; no lock part means that the lock could be taken.
    if (!run.sLockProblem.empty())
        fprintf(pOut, "\nUpdate lock\n  not taken: %s\n", Shown(run.sLockProblem).c_str());
    // Both conditionals test the same flag and must stay in step: the first ends in a colon that
    // the second completes with the problem.
    fprintf(pOut, "\nSession log\n  %s: %s%s\n", Shown(run.sLogFile).c_str(),
            run.bLogWritable ? "can be appended to" : "cannot be opened: ",
            run.bLogWritable ? "" : Shown(run.sLogProblem).c_str());
    fprintf(pOut, "\nDecision of a silent run%s\n", run.bForce ? " with -f" : "");
    // The result is compared as text, and the last branch takes everything else, so a new result
    // name would read as "nothing to install" until it gets a branch of its own.
    if (run.decision.sResult == "install")
        fprintf(pOut, "  install: %s\n", Shown(run.decision.sReason).c_str());
    else if (run.decision.sResult == "fail")
        fprintf(pOut, "  would fail: %s\n", Shown(run.decision.sReason).c_str());
    else
        fprintf(pOut, "  nothing to install: %s\n", Shown(run.decision.sReason).c_str());
    fprintf(pOut, "  exit status: %d\n", run.decision.nExit);
}
