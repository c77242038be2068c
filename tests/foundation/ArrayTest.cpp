// The linked lists: order, neutral results out of range, null items, emptying
// and reuse, and the copies the typed lists keep. Item release is checked by
// the leak checker of the sanitizer build.
#include "Array.h"

#include <gtest/gtest.h>

namespace
{
TEST(PointerArray, KeepsOrderAndIgnoresNull)
{
    int anItems[3] = {10, 20, 30};
    CPointerArray list;
    list.Add(&anItems[0]);
    list.Add(nullptr);
    list.Add(&anItems[1]);
    list.Add(&anItems[2]);
    ASSERT_EQ(3, list.GetSize());
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(&anItems[i], list[i]);
        EXPECT_EQ(&anItems[i], list.GetAt(i));
    }
}

TEST(IntegerArray, KeepsOrderAndValues)
{
    const int anValues[] = {0, -1, 7, 0x7fffffff};
    CIntegerArray list;
    for (int nValue : anValues)
        list.Add(nValue);
    ASSERT_EQ(4, list.GetSize());
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(anValues[i], list[i]);
        EXPECT_EQ(anValues[i], list.GetAt(i));
    }
}

TEST(StrArray, KeepsCopies)
{
    CStrArray list;
    CStr sItem("first");
    list.Add(sItem);
    sItem = "changed";
    list.Add("second");
    list.Add(CStr()); // an empty string is still an item
    ASSERT_EQ(3, list.GetSize());
    EXPECT_STREQ("first", list[0]);
    EXPECT_STREQ("second", list.GetAt(1));
    EXPECT_EQ(1, list[2].IsEmpty());

    CStr sCopy = list[0];
    sCopy.MakeUpper();
    EXPECT_STREQ("first", list[0]);
}

// Out of range and emptying, the same for every list type.
template <typename T> struct ListProbe;

template <> struct ListProbe<CPointerArray>
{
    static int s_nItem;
    static void Fill(CPointerArray& list, int nCount)
    {
        for (int i = 0; i < nCount; i++)
            list.Add(&s_nItem);
    }
    static bool IsNeutral(const CPointerArray& list, int nIndex) { return list[nIndex] == nullptr; }
};
int ListProbe<CPointerArray>::s_nItem = 0;

template <> struct ListProbe<CIntegerArray>
{
    static void Fill(CIntegerArray& list, int nCount)
    {
        for (int i = 0; i < nCount; i++)
            list.Add(i + 1);
    }
    static bool IsNeutral(const CIntegerArray& list, int nIndex) { return list[nIndex] == 0; }
};

template <> struct ListProbe<CStrArray>
{
    static void Fill(CStrArray& list, int nCount)
    {
        for (int i = 0; i < nCount; i++)
            list.Add("item");
    }
    static bool IsNeutral(const CStrArray& list, int nIndex) { return list[nIndex].IsEmpty(); }
};

template <typename T> class AnyList : public ::testing::Test
{
};

using ListTypes = ::testing::Types<CPointerArray, CIntegerArray, CStrArray>;
TYPED_TEST_SUITE(AnyList, ListTypes);

TYPED_TEST(AnyList, OutOfRangeGivesNeutralItem)
{
    TypeParam list;
    EXPECT_EQ(0, list.GetSize());
    EXPECT_TRUE(ListProbe<TypeParam>::IsNeutral(list, 0));
    ListProbe<TypeParam>::Fill(list, 3);
    EXPECT_FALSE(ListProbe<TypeParam>::IsNeutral(list, 2));
    EXPECT_TRUE(ListProbe<TypeParam>::IsNeutral(list, 3)); // at GetSize()
    EXPECT_TRUE(ListProbe<TypeParam>::IsNeutral(list, -1));
    EXPECT_TRUE(ListProbe<TypeParam>::IsNeutral(list, 0x7fffffff));
}

TYPED_TEST(AnyList, RemoveAllEmptiesAndListTakesNewItems)
{
    TypeParam list;
    list.RemoveAll(); // empty list: nothing happens
    EXPECT_EQ(0, list.GetSize());
    ListProbe<TypeParam>::Fill(list, 5);
    list.RemoveAll();
    EXPECT_EQ(0, list.GetSize());
    EXPECT_TRUE(ListProbe<TypeParam>::IsNeutral(list, 0));
    ListProbe<TypeParam>::Fill(list, 2);
    EXPECT_EQ(2, list.GetSize());
    EXPECT_FALSE(ListProbe<TypeParam>::IsNeutral(list, 1));
    // The destructor releases the remaining items.
}

} // namespace
