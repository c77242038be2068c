// Physical memory reads over a file that stands for the memory device: a range past the
// file's end or past 4 GiB is refused (0, buffer untouched) instead of faulting on a page
// the file does not back. A sparse file a little over 4 GiB long, or a short one, costs
// only the bytes written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "System.h"
#include "TestFiles.h"

namespace
{

struct DEVICE_READ_CASE
{
    const char* szName;
    unsigned long long ullFileSize;
    unsigned long dwAddress;
    int nCount;
    int nExpected;
};

const unsigned long long k4G = 0x100000000ULL;

const DEVICE_READ_CASE kDeviceReads[] = {
    {"InsideTheFile", 0x10000, 0x1000, 64, 1},
    {"EndsAtTheFileEnd", 0x10000, 0xFFF0, 16, 1},
    {"MisalignedEndsAtTheFileEnd", 0x10000, 0xFF01, 0xFF, 1},
    {"OneBytePastTheFileEnd", 0x10000, 0xFFF0, 17, 0},
    {"StartsAtTheFileEnd", 0x10000, 0x10000, 1, 0},
    {"WhollyPastTheFileEnd", 0x10000, 0x200000, 4096, 0},
    {"LastBytesBelow4G", k4G + 0x2000, 0xFFFFFFF0, 16, 1},
    {"TableRunningPast4G", k4G + 0x20000, 0xFFFFFFF0, 0xFFFF, 0},
    {"StartsAt4G", k4G + 0x2000, static_cast<unsigned long>(k4G & 0xFFFFFFFFFFFFULL), 16, 0},
    {"NothingToRead", 0x10000, 0x1000, 0, 0},
};

class PhysicalDeviceTest : public ::testing::TestWithParam<DEVICE_READ_CASE>
{
};

TEST_P(PhysicalDeviceTest, ReadsOnlyWhatTheFileHolds)
{
    const DEVICE_READ_CASE& c = GetParam();
    const int fd = DvkOpenUnnamedTempFile("dvkphys-");
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(c.ullFileSize)));
    // A marker byte at the start of the range, where the file holds it.
    const unsigned char byMark = 0x5A;
    if (c.dwAddress < c.ullFileSize)
    {
        ASSERT_EQ(1, pwrite(fd, &byMark, 1, static_cast<off_t>(c.dwAddress)));
    }
    const std::string sDevice = "/proc/self/fd/" + std::to_string(fd);

    std::vector<unsigned char> buffer(size_t(c.nCount) + 16, 0xA5);
    EXPECT_EQ(c.nExpected,
              DvkReadPhysicalDevice(sDevice.c_str(), c.dwAddress, buffer.data(), c.nCount));
    if (c.nExpected == 1)
    {
        EXPECT_EQ(byMark, buffer[0]);
        for (size_t i = 1; i < size_t(c.nCount); i++)
            ASSERT_EQ(0, buffer[i]) << "offset " << i;
    }
    else
    {
        for (size_t i = 0; i < size_t(c.nCount); i++)
            ASSERT_EQ(0xA5, buffer[i]) << "written at offset " << i;
    }
    for (size_t i = size_t(c.nCount); i < buffer.size(); i++)
        ASSERT_EQ(0xA5, buffer[i]) << "written past the range at " << i;
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PhysicalDeviceTest, ::testing::ValuesIn(kDeviceReads),
                         [](const ::testing::TestParamInfo<DEVICE_READ_CASE>& info)
                         { return std::string(info.param.szName); });

TEST(PhysicalDevice, MissingDeviceGivesNoRead)
{
    unsigned char by = 0xA5;
    EXPECT_EQ(0, DvkReadPhysicalDevice("/nonexistent/dvk-memory", 0, &by, 1));
    EXPECT_EQ(0xA5, by);
}

} // namespace
