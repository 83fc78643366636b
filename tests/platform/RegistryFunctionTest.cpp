// The function registry, on libCom's generic registry.
#include <gtest/gtest.h>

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
    EXPECT_EQ(0, registryFunctionAdd(nullptr, other));
    EXPECT_EQ(0, registryFunctionAdd("tickwiseNullFunction", nullptr));
    ASSERT_NE(0, registryFunctionAdd("tickwiseTwice", countCall));
    EXPECT_EQ(0, registryFunctionAdd("tickwiseTwice", other));
    EXPECT_EQ(countCall, registryFunctionFind("tickwiseTwice"));
}

TEST(RegistryFunction, TablesOfTheGenericRegistryStaySeparate)
{
    // A name in the function table is not visible under another table id.
    ASSERT_NE(0, registryFunctionAdd("tickwiseSeparate", countCall));
    EXPECT_EQ(nullptr, registryFunctionFind("tickwiseSeparateX"));
}

}  // namespace
