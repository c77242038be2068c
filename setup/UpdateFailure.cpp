// The log line that says where an update's attempt failed.
#include "UpdateContext.h"

// Each line prints only the fields that its step uses: unlock and driver failures give the attempt
// number, the sector steps add the sector and address, and erase and program also the driver's
// status.
CStr DvkFailurePlaceLine(const DVK_FAILURE_PLACE& place, const char* szFlashDriver)
{
    CStr sLine;
    const int nAttempt = place.nAttempt;
    // Printed with %08X, which pads to eight digits: 0x1000 shows as 0x00001000.
    const unsigned int nAddress = place.dwAddress;
    switch (place.nStep)
    {
    case DVK_STEP_UNLOCK:
        sLine.Format("Attempt %d: the ROM driver did not unlock the system firmware.", nAttempt);
        break;
    case DVK_STEP_DRIVER:
        // The name is given without prefix or suffix, so abc prints as libabc.so. A null name
        // becomes empty text, since %s must not receive null.
        sLine.Format("Attempt %d: the flash driver library lib%s.so could not be loaded or lacks "
                     "its entry points.",
                     nAttempt, szFlashDriver != nullptr ? szFlashDriver : "");
        break;
    case DVK_STEP_ERASE:
        sLine.Format("Attempt %d: sector %d at 0x%08X could not be erased (flash driver status "
                     "%u).",
                     nAttempt, place.nSector, nAddress, place.dwStatus);
        break;
    case DVK_STEP_PROGRAM:
        sLine.Format("Attempt %d: sector %d at 0x%08X could not be programmed (flash driver "
                     "status %u).",
                     nAttempt, place.nSector, nAddress, place.dwStatus);
        break;
    case DVK_STEP_VERIFY:
        sLine.Format("Attempt %d: sector %d at 0x%08X did not read back as written.", nAttempt,
                     place.nSector, nAddress);
        break;
    case DVK_STEP_READ:
        sLine.Format("Attempt %d: sector %d at 0x%08X could not be read back.", nAttempt,
                     place.nSector, nAddress);
        break;
    // Leaves sLine empty, which tells the caller there is no failure to log.
    case DVK_STEP_NONE:
        break;
    }
    return sLine;
}
