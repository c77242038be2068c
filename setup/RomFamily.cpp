// The ROM family of the machine, from its SMBIOS ROM name.
#include "RomFamily.h"

CStr DvkRomFamily(CSMBIOS& smbios)
{
    return smbios.GetROMName().Left(3);
}
