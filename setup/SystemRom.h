// CSystemROM: the system ROM object that the ROM component creates, the
// concrete class of the system ROM hierarchy. Everything but the support
// check's result is that of CROM_SYSTEM_BASE.
#ifndef DVK_SYSTEMROM_H
#define DVK_SYSTEMROM_H

#include "RomSystemBase.h"

class CSystemROM : public CROM_SYSTEM_BASE
{
public:
    CSystemROM();
    ~CSystemROM() override;

    // 1 when CROM_SYSTEM_BASE's support check passes, 0 otherwise; szMessage
    // (ROM_SUPPORT_MESSAGE_SIZE bytes, or null) goes to it unchanged.
    int IsSupported(char* szMessage) override;
};

#endif
