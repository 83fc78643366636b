// The function registry, as callers of EPICS Base's may rely on it: the
// same on our stand-in and on a full Base.
#include <gtest/gtest.h>

#include <HiResTime.h>
#include <registryFunction.h>

namespace {

int calls = 0;
void countCall() { ++calls; }
void other() {}

TEST(RegistryFunction, FindsWhatWasAdded)
{
    ASSERT_NE(0, registryFunctionAdd("tickwiseTestCount", countCall));
    REGISTRYFUNCTION found = registryFunctionFind("tickwiseTestCount");
    ASSERT_EQ(countCall, found);
    found();
    EXPECT_EQ(1, calls);
}

TEST(RegistryFunction, UnknownNullAndDuplicateNames)
{
    EXPECT_EQ(nullptr, registryFunctionFind("tickwiseNoSuchFunction"));
    EXPECT_EQ(nullptr, registryFunctionFind(nullptr));
    ASSERT_NE(0, registryFunctionAdd("tickwiseTwice", countCall));
    EXPECT_EQ(0, registryFunctionAdd("tickwiseTwice", other));
    EXPECT_EQ(countCall, registryFunctionFind("tickwiseTwice"));
}

TEST(RegistryFunction, UnregisteredNameFallsBackToTheDynamicSymbolAndKeepsIt)
{
    const REGISTRYFUNCTION symbol = reinterpret_cast<REGISTRYFUNCTION>(&HiResTicksToSeconds);
    EXPECT_EQ(symbol, registryFunctionFind("HiResTicksToSeconds"));
    // Found once, the symbol is the registered entry: adding the name fails.
    EXPECT_EQ(0, registryFunctionAdd("HiResTicksToSeconds", other));
    EXPECT_EQ(symbol, registryFunctionFind("HiResTicksToSeconds"));
}

TEST(RegistryFunction, StandInRefusesANullName)
{
#ifdef TICKWISE_FULL_EPICS_BASE
    GTEST_SKIP() << "a full Base's registryFunctionAdd hashes the name and does not accept null";
#endif
    EXPECT_EQ(0, registryFunctionAdd(nullptr, other));
    EXPECT_EQ(0, registryFunctionAdd("tickwiseNullFunction", nullptr));
}

}  // namespace
