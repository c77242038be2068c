// The ROM family of the machine, which names its configuration record and its backups.
#ifndef DVK_ROMFAMILY_H
#define DVK_ROMFAMILY_H

#include "SMBIOS.h"
#include "Str.h"

// The first three characters of the SMBIOS ROM name; empty when the name is shorter.
CStr DvkRomFamily(CSMBIOS& smbios);

#endif
