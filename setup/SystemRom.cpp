/*
 * Reduces the base class's support result to exactly 1 or 0.
 */
#include "SystemRom.h"

CSystemROM::CSystemROM() {}

CSystemROM::~CSystemROM() {}

int CSystemROM::IsSupported(char* szMessage)
{
    return CROM_SYSTEM_BASE::IsSupported(szMessage) != 0 ? 1 : 0;
}
