// CRomComponent::Initialize on each server: 1 with a ROM object kept when the
// system ROM object sets up, 0 without one otherwise.
#include <gtest/gtest.h>

#include <string>

#include "ComponentServers.h"

using namespace dvktest;

namespace
{

class ComponentInitTest : public ::testing::TestWithParam<SERVER_CASE>
{
};

TEST_P(ComponentInitTest, KeepsTheROMObjectOnlyWhenItSetsUp)
{
    const SERVER_CASE& c = GetParam();
    std::unique_ptr<CSimMachine> pMachine = MakeServer(c);

    DVK_RUN_RESULT result = pMachine->Run({DvkBinDir() + "/component_probe"});

    const std::string sBit = std::to_string(c.bROMObject);
    EXPECT_EQ(result.sOut, "initialize=" + sBit + " rom=" + sBit + "\n");
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ComponentInitTest, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<SERVER_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
