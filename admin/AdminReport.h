// Pieces of the administrator commands' reports that more than one command
// writes: addresses, and the JSON forms of the image and sector facts.
#ifndef DVK_ADMINREPORT_H
#define DVK_ADMINREPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "PlanFacts.h"

// "0xFFF80000".
std::string DvkHex32(uint32_t dwValue);

// The "image" object: source, pattern, file, passed_over, product_id,
// revision, date, compatible, decompresses, size, rom_size, fits, problem.
void DvkJsonImage(CJsonWriter& json, const DVK_IMAGE_FACTS& image);

// The "sectors" array: sector, address, action (bAction only), flash. With bOnlyChanged a
// sector whose flash equals the image already has the action "keep".
void DvkJsonSectors(CJsonWriter& json, const std::vector<DVK_SECTOR_FACT>& sectors, bool bAction,
                    bool bOnlyChanged = false);

// 1 when an update erases and programs the sector: it is not skipped, and either every
// sector is written or (bOnlyChanged) its flash is not known to equal the image.
bool DvkSectorWritten(const DVK_SECTOR_FACT& sector, bool bOnlyChanged);

// How many sectors an update would erase and program; -1 with bOnlyChanged when a sector
// that is not skipped was not compared, so that the number cannot be known.
int DvkSectorsToWrite(const std::vector<DVK_SECTOR_FACT>& sectors, bool bOnlyChanged);

// The dry run's line of that count, e.g. "sectors to write: 8 of 8 (with --only-changed: 3)".
std::string DvkSectorsToWriteText(const std::vector<DVK_SECTOR_FACT>& sectors, bool bOnlyChanged);

#endif
