// dvksetup --verify: the flash against the image that the search picks (or
// --image), sector by sector. Reads only.
#include "AdminCommands.h"

#include <string>
#include <vector>

#include "AdminReport.h"
#include "JsonWriter.h"
#include "PlanFacts.h"
#include "RomSystemBase.h"
#include "UpdateLock.h"

namespace
{

const char NO_RECORD[] = "no usable configuration record for this machine (see --dry-run)";

} // namespace

// Every failure before the comparison leaves its reason in sProblem, and the output below is
// chosen by whether that is empty. The status is 0 only when the flash was compared and found
// equal.
int DvkRunVerify(CComponent& component, const DVK_OPTIONS& options, FILE* pOut, FILE* pErr)
{
    // The cast gives null both for a missing object and for one of another type; the two are
    // reported alike.
    CROM_SYSTEM_BASE* pROM = dynamic_cast<CROM_SYSTEM_BASE*>(component.m_pROM);
    DVK_IMAGE_FACTS image;
    std::vector<DVK_SECTOR_FACT> sectors;
    std::string sProblem;
    int bEqual = 0;
    // No comparison while another update writes the flash.
    CUpdateLock updateLock;
    // The order matters: the lock is taken only when there is a device to read, and before the
    // image is inspected. Nothing here releases it early, so the comparison runs under it.
    if (pROM == nullptr)
        sProblem = NO_RECORD;
    else if (!updateLock.Acquire())
        sProblem = static_cast<const char*>(updateLock.GetMessage());
    else
    {
        std::vector<unsigned char> bytes;
        if (!pROM->InspectImage(image, &bytes))
            sProblem = image.sProblem;
        else
            bEqual = pROM->CompareFlash(bytes.data(), sectors);
    }
    // A difference and a failed check both give 1; the problem text tells them apart.
    const int nExit = bEqual ? 0 : 1;
    // What an update with --only-changed would erase and program; -1: not known.
    const int nToWrite = sectors.empty() ? -1 : DvkSectorsToWrite(sectors, true);

    if (options.doJson)
    {
        CJsonWriter json;
        json.BeginObject();
        json.Member("schema", DVK_JSON_SCHEMA);
        json.Member("command", "verify");
        json.Key("image");
        // The same two conditions that let InspectImage run. The facts are therefore written even
        // when the inspection failed, together with the problem.
        if (pROM != nullptr && updateLock.IsHeld())
            DvkJsonImage(json, image);
        else
            json.Null();
        json.Key("sectors");
        DvkJsonSectors(json, sectors, false);
        json.Member("equal", bEqual != 0);
        json.Key("sectors_to_write");
        if (nToWrite < 0)
            json.Null();
        else
            json.Number(nToWrite);
        json.MemberOrNull("problem", sProblem);
        json.Member("exit_status", nExit);
        json.EndObject();
        fputs(json.Text().c_str(), pOut);
    }
    else if (sProblem.empty())
    {
        fprintf(pOut, "Image: %s\n", image.sFile.c_str());
        std::string sDiffering;
        int nDiffering = 0;
        for (const DVK_SECTOR_FACT& sector : sectors)
        {
            fprintf(pOut, "sector %d at %s: %s\n", sector.nSector,
                    DvkHex32(sector.dwAddress).c_str(), DvkSectorStateText(sector.nState));
            // An unreadable sector cannot be shown to be equal, so it is listed with the differing
            // ones. If 3 differs and 5 is unreadable, the list is "3, 5" and the count 2, which
            // selects the plural "sectors 3, 5" below.
            if (sector.nState == DVK_SECTOR_DIFFERS || sector.nState == DVK_SECTOR_UNREADABLE)
            {
                sDiffering += (sDiffering.empty() ? "" : ", ") + std::to_string(sector.nSector);
                nDiffering++;
            }
        }
        if (bEqual)
            fputs("The flash equals the image in every sector that is not skipped.\n", pOut);
        else
            fprintf(pOut, "The flash does not equal the image in sector%s %s.\n",
                    nDiffering > 1 ? "s" : "", sDiffering.c_str());
        if (nToWrite >= 0)
            fprintf(pOut, "An update with --only-changed would write %d of %zu sectors.\n",
                    nToWrite, sectors.size());
    }
    // Goes to pErr in JSON mode too, so pOut carries nothing but the object.
    if (!sProblem.empty())
        fprintf(pErr, "dvksetup: cannot verify: %s\n", sProblem.c_str());
    return nExit;
}
