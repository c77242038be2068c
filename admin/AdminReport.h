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

// The "sectors" array: sector, address, action (bAction only), flash.
void DvkJsonSectors(CJsonWriter& json, const std::vector<DVK_SECTOR_FACT>& sectors, bool bAction);

#endif
