/*
 * Formats addresses, writes image and sector facts as JSON, and holds the rule for which sectors
 * an update rewrites. DvkSectorWritten decides that for one sector; the count, the text line and
 * the JSON action all go through it, so the reports agree with each other. The JSON functions put
 * one value into the caller's writer, so the caller writes the key first. Nothing is kept between
 * calls.
 */
#include "AdminReport.h"

#include <cstdio>

std::string DvkHex32(uint32_t dwValue)
{
    // The prefix, eight digits and the terminator need 11 characters; 0x1000 becomes "0x00001000".
    char szText[16];
    snprintf(szText, sizeof(szText), "0x%08X", dwValue);
    return szText;
}

void DvkJsonImage(CJsonWriter& json, const DVK_IMAGE_FACTS& image)
{
    json.BeginObject();
    json.Member("source", image.bFromOption ? "option" : "search");
    json.Member("pattern", image.sPattern);
    json.MemberOrNull("file", image.sFile);
    json.Key("passed_over");
    json.BeginArray();
    for (const DVK_PASSED_NAME& passed : image.passedOver)
    {
        json.BeginObject();
        json.Member("name", passed.sName);
        json.Member("reason", passed.sReason);
        json.EndObject();
    }
    json.EndArray();
    // Without a header the product id and revision go out as null pointers, not as empty texts.
    json.Member("product_id", image.bHeaderRead ? image.sProductId.c_str() : nullptr);
    json.Member("revision", image.bHeaderRead ? image.sRevision.c_str() : nullptr);
    json.Member("date", image.bHasDate ? image.sDate.c_str() : nullptr);
    json.Member("compatible", image.bCompatible);
    json.Member("decompresses", image.bDecompresses);
    json.Member("size", static_cast<int64_t>(image.ullImageSize));
    json.Member("rom_size", static_cast<int64_t>(image.ullRomSize));
    json.Member("fits", image.bFits);
    json.MemberOrNull("problem", image.sProblem);
    json.EndObject();
}

void DvkJsonSectors(CJsonWriter& json, const std::vector<DVK_SECTOR_FACT>& sectors, bool bAction,
                    bool bOnlyChanged)
{
    json.BeginArray();
    for (const DVK_SECTOR_FACT& sector : sectors)
    {
        json.BeginObject();
        json.Member("sector", sector.nSector);
        json.Member("address", sector.dwAddress);
        if (bAction)
            json.Member("action", sector.bSkipped                          ? "skip"
                                  : DvkSectorWritten(sector, bOnlyChanged) ? "erase-program"
                                                                           : "keep");
        json.Member("flash", DvkSectorStateText(sector.nState));
        json.EndObject();
    }
    json.EndArray();
}

bool DvkSectorWritten(const DVK_SECTOR_FACT& sector, bool bOnlyChanged)
{
    // With bOnlyChanged an unknown sector counts as written, just like one that differs; without
    // it an equal sector is written too.
    return !sector.bSkipped && (!bOnlyChanged || sector.nState != DVK_SECTOR_EQUAL);
}

int DvkSectorsToWrite(const std::vector<DVK_SECTOR_FACT>& sectors, bool bOnlyChanged)
{
    int nToWrite = 0;
    for (const DVK_SECTOR_FACT& sector : sectors)
    {
        // DvkSectorWritten would count this sector, giving a number that may be too high, so the
        // count is given up. A skipped sector is no obstacle, as it is not written either way.
        if (bOnlyChanged && !sector.bSkipped && sector.nState == DVK_SECTOR_UNKNOWN)
            return -1;
        if (DvkSectorWritten(sector, bOnlyChanged))
            nToWrite++;
    }
    return nToWrite;
}

std::string DvkSectorsToWriteText(const std::vector<DVK_SECTOR_FACT>& sectors, bool bOnlyChanged)
{
    const std::string sOf = " of " + std::to_string(sectors.size());
    const int nToWrite = DvkSectorsToWrite(sectors, bOnlyChanged);
    // Counted whatever the option, for the hint in brackets; -1 here drops the hint and leaves the
    // main count.
    const int nChanged = DvkSectorsToWrite(sectors, true);
    if (nToWrite < 0)
        return "sectors to write: not known, the flash was not compared";
    // The total includes skipped sectors: of 8 with 1 skipped, 3 differing and 4 equal, the line
    // says 7 of 8, and 3 with --only-changed.
    std::string sText = "sectors to write: " + std::to_string(nToWrite) + sOf;
    if (bOnlyChanged)
        return sText + " (--only-changed: those that differ from the image)";
    if (nChanged >= 0)
        return sText + " (with --only-changed: " + std::to_string(nChanged) + ")";
    return sText;
}
