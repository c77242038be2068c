// Fuzz target: firmware dates to ROM indexes to backup names. A date text of any bytes is
// parsed (ParseDateString), packed (GetROMIndex) and turned into the backup name of a ROM
// family fit for a file name; the name must stay a plain name of the expected shape, and
// the retention rule's name matching must know it and its numbered siblings, and nothing
// else that merely begins like it.
#include "BackupStore.h"
#include "ConfigRecord.h"
#include "FuzzInput.h"
#include "rombase.h"

namespace
{

class CFuzzROM : public CROM_BASE
{
public:
    using CROM_BASE::ParseDateString;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    size_t nTaken = 0;
    const uint8_t* pFamily = input.TakeBytes(3, nTaken);
    std::string sFamilyText(reinterpret_cast<const char*>(pFamily), nTaken);
    sFamilyText.resize(strnlen(sFamilyText.c_str(), sFamilyText.size()));
    const uint32_t dwNumber = input.TakeLE(4);
    const uint8_t* pEntry = input.TakeBytes(16, nTaken);
    std::string sEntry(reinterpret_cast<const char*>(pEntry), nTaken);
    sEntry.resize(strnlen(sEntry.c_str(), sEntry.size()));
    std::string sDate(reinterpret_cast<const char*>(input.Rest()), input.RestSize());
    sDate.resize(strnlen(sDate.c_str(), sDate.size()));

    CFuzzROM rom;
    CROM_BASE::DATESTRUCT date = {};
    rom.ParseDateString(sDate.c_str(), date);
    const int nIndex = rom.GetROMIndex(CStr(sDate.c_str()));
    DVK_FUZZ_CHECK(uint32_t(nIndex) == (date.day | (date.month << 5) | ((date.year - 1992u) << 9)));
    const CStr sBack = rom.GetDateFromROMIndex(nIndex);
    DVK_FUZZ_CHECK(sBack.GetLength() == 10);

    const CStr sFamily(sFamilyText.c_str());
    if (!DvkIsConfigFamily(sFamily))
        return 0;
    const CStr sName = CBackupStore::GetBaseName(sFamily, nIndex);
    const char* szName = sName;
    DVK_FUZZ_CHECK(strchr(szName, '/') == nullptr);
    DVK_FUZZ_CHECK(strncmp(szName, "DVK", 3) == 0 && sName.GetLength() <= 12);
    // The family may hold dots itself; the index's dot is the last one.
    DVK_FUZZ_CHECK(strrchr(szName, '.') - szName == sFamily.GetLength() + 5);

    unsigned long ulNumber = 1;
    DVK_FUZZ_CHECK(CBackupStore::IsBackupName(sName, szName, ulNumber) == 1 && ulNumber == 0);
    const unsigned long ulWanted = 1 + dwNumber % 999999999UL;
    CStr sNumbered;
    sNumbered.Format("%s.%lu", szName, ulWanted);
    DVK_FUZZ_CHECK(CBackupStore::IsBackupName(sName, sNumbered, ulNumber) == 1 &&
                   ulNumber == ulWanted);
    // Any other entry: a match is the name itself or the name, a dot and a number from 1.
    const std::string sOther = std::string(szName) + sEntry;
    if (CBackupStore::IsBackupName(sName, sOther.c_str(), ulNumber))
    {
        DVK_FUZZ_CHECK(sEntry.empty() ||
                       (sEntry[0] == '.' && sEntry.size() >= 2 && sEntry[1] != '0' &&
                        sEntry.find_first_not_of("0123456789", 1) == std::string::npos &&
                        std::to_string(ulNumber) == sEntry.substr(1)));
    }
    return 0;
}
