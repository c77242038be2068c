// Fuzz target: a configuration record file and the machine's ROM family, read the way the
// system ROM object reads its record: the family must be fit for a file name, the first
// 476 bytes are the record, the skip list is read as far as the record announces it, then the
// record is judged and its family compared. A sound record must also survive being written
// back and read again unchanged.
#include "ConfigRecord.h"
#include "FuzzInput.h"
#include "Str.h"

namespace
{

void CheckRewrite(const DVK_CONFIG_RECORD& record)
{
    const std::vector<unsigned char> file =
        DvkBuildConfigRecord(record.info, record.skip.data(), record.skip.size());
    DVK_FUZZ_CHECK(file.size() == DVK_CONFIG_RECORD_SIZE + 4 * record.skip.size());
    DVK_FUZZ_CHECK(DvkConfigSkipCount(file.data(), file.size()) == record.skip.size());
    DVK_CONFIG_RECORD again;
    DVK_FUZZ_CHECK(DvkParseConfigRecord(file.data(), file.size(), &again));
    DVK_FUZZ_CHECK(again.nStatus == DVK_CONFIG_OK && again.nTrailingBytes == 0);
    DVK_FUZZ_CHECK(again.skip == record.skip);
    // The checksum is computed afresh over the texts as read (cut at their field's end), so
    // only the rest of the record must match.
    ROM_DEVICE_INFO first = record.info;
    ROM_DEVICE_INFO second = again.info;
    first.header.dwChecksum = second.header.dwChecksum = 0;
    DVK_FUZZ_CHECK(memcmp(&first, &second, sizeof(first)) == 0);
}

// A text field of a parsed record ends inside its field.
template <size_t N> void CheckText(const char (&field)[N])
{
    DVK_FUZZ_CHECK(memchr(field, 0, N) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    char szFamily[DVK_FUZZ_CONFIG_FAMILY_LENGTH + 1] = "";
    if (input.TakeLE(1) & DVK_FUZZ_CONFIG_HAS_FAMILY)
    {
        size_t nTaken = 0;
        const uint8_t* pFamily = input.TakeBytes(DVK_FUZZ_CONFIG_FAMILY_LENGTH, nTaken);
        memcpy(szFamily, pFamily, nTaken);
    }
    const std::string sFileName = DvkConfigFileName(szFamily);
    DVK_FUZZ_CHECK(sFileName.size() == strlen(szFamily) + 9);
    // The family becomes part of a path: only printable characters and no '/' pass.
    if (!DvkIsConfigFamily(szFamily))
        return 0;
    for (const char* p = szFamily; *p; p++)
        DVK_FUZZ_CHECK(*p >= 0x20 && *p <= 0x7E && *p != '/');

    // The file as the reader takes it: the record, then at most the announced list.
    const size_t nFile = input.RestSize();
    if (nFile < DVK_CONFIG_RECORD_SIZE)
    {
        DVK_CONFIG_RECORD record;
        DVK_FUZZ_CHECK(!DvkParseConfigRecord(input.Rest(), nFile, &record));
        DVK_FUZZ_CHECK(record.nStatus == DVK_CONFIG_SHORT_RECORD);
        return 0;
    }
    const size_t nList = 4 * size_t(DvkConfigSkipCount(input.Rest(), nFile));
    const size_t nAfterRecord = nFile - DVK_CONFIG_RECORD_SIZE;
    const size_t nRead = DVK_CONFIG_RECORD_SIZE + (nAfterRecord < nList ? nAfterRecord : nList);
    // An exact copy, so that the sanitizer sees a read past what was read from the file.
    std::vector<unsigned char> data(input.Rest(), input.Rest() + nRead);

    DVK_CONFIG_RECORD record;
    const int bSound = DvkParseConfigRecord(data.data(), data.size(), &record);
    DVK_FUZZ_CHECK(bSound == (record.nStatus == DVK_CONFIG_OK));
    DVK_FUZZ_CHECK(DvkConfigStatusText(record.nStatus) != nullptr);
    DVK_FUZZ_CHECK(record.skip.size() <= nList / 4);
    if (record.nStatus == DVK_CONFIG_SHORT_SKIP_LIST)
        DVK_FUZZ_CHECK(4 * record.skip.size() < nList);
    // The whole file, as the dvkcfg tool reads it: the same verdict, and once the list has
    // been read the rest counts as trailing bytes.
    DVK_CONFIG_RECORD whole;
    DVK_FUZZ_CHECK(DvkParseConfigRecord(input.Rest(), nFile, &whole) == bSound);
    DVK_FUZZ_CHECK(whole.nStatus == record.nStatus && whole.skip == record.skip);
    if (record.nStatus >= DVK_CONFIG_SHORT_SKIP_LIST)
        DVK_FUZZ_CHECK(whole.nTrailingBytes == record.nTrailingBytes + (nFile - nRead));
    if (!bSound)
        return 0;
    DVK_FUZZ_CHECK(record.info.header.dwStructSize == DVK_CONFIG_RECORD_SIZE);
    DVK_FUZZ_CHECK(4 * record.skip.size() == nList && record.nTrailingBytes == 0);
    CheckText(record.info.szProductName);
    CheckText(record.info.szROMName);
    CheckText(record.info.szFileSpec);
    CheckText(record.info.szFlashDriver);
    CheckText(record.info.szROMDriver);
    CheckText(record.info.szMinTargetROMVersion);
    CheckText(record.info.szMinSourceROMVersion);
    CheckRewrite(record);

    // The record is taken only for its own family, compared exactly, as a CStr.
    const CStr sROMName = record.info.szROMName;
    DVK_FUZZ_CHECK((sROMName == CStr(szFamily)) == (strcmp(record.info.szROMName, szFamily) == 0));
    return 0;
}
