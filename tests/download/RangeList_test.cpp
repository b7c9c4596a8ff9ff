#include "commonlib/download/RangeList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ranges = std::vector<ByteRange>;

RangeList Make(const Ranges& ranges) {
    RangeList list;
    for (const ByteRange& r : ranges) {
        list.Add(r.start, r.end);
    }
    return list;
}

struct EditCase {
    const char* name;
    Ranges before;
    bool add;  // Add, else Remove
    ByteRange edit;
    bool result;
    Ranges after;
};

class RangeListEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(RangeListEdit, LeavesTheListInTheExpectedOrder) {
    const EditCase& c = GetParam();
    RangeList list = Make(c.before);
    bool result = c.add ? list.Add(c.edit.start, c.edit.end) : list.Remove(c.edit.start, c.edit.end);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(list.Ranges(), c.after);
}

const EditCase kEdits[] = {
    {"AddReversedIsRefused", {{0, 9}}, true, {10, 5}, false, {{0, 9}}},
    {"AddInsideAnExistingRangeIsRefused", {{0, 99}}, true, {50, 60}, false, {{0, 99}}},
    {"AddBridgingTwoRangesMergesThem", {{0, 9}, {20, 29}}, true, {5, 25}, true, {{0, 29}}},
    {"AddTouchingRangeStaysSeparate", {{0, 9}}, true, {10, 19}, true, {{0, 9}, {10, 19}}},
    {"AddSwallowingARangeReplacesIt", {{5, 6}, {40, 50}}, true, {0, 10}, true, {{40, 50}, {0, 10}}},
    {"AddOverlappingBothEndsGoesLast", {{0, 9}, {50, 59}}, true, {55, 70}, true, {{0, 9}, {50, 70}}},
    {"RemoveAll", {{0, 99}}, false, {0, 99}, true, {}},
    {"RemoveMiddleSplitsInPlace",
     {{0, 99}, {200, 299}},
     false,
     {40, 59},
     true,
     {{0, 39}, {60, 99}, {200, 299}}},
    {"RemoveTail", {{0, 99}}, false, {90, 120}, true, {{0, 89}}},
    {"RemoveOutsideChangesNothing", {{0, 99}}, false, {200, 300}, false, {{0, 99}}},
    {"RemoveAcrossTwoRanges", {{0, 9}, {20, 29}}, false, {5, 24}, true, {{0, 4}, {25, 29}}},
    {"RemoveReversedIsRefused", {{0, 9}}, false, {9, 0}, false, {{0, 9}}},
    {"RemoveOneByteAtStart", {{0, 0}, {5, 9}}, false, {0, 0}, true, {{5, 9}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RangeListEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RangeList, IsCompleteLooksOnlyAtBytesUpToTheLast) {
    EXPECT_TRUE(RangeList().IsComplete(999));
    EXPECT_TRUE(Make({{1000, 1999}}).IsComplete(999));
    EXPECT_FALSE(Make({{999, 999}}).IsComplete(999));
    EXPECT_FALSE(Make({{0, 0}}).IsComplete(999));
}

TEST(RangeList, CountUpToCutsAtTheLastByte) {
    EXPECT_EQ(Make({{0, 9}, {50, 149}}).CountUpTo(99), 60u);
    EXPECT_EQ(Make({{100, 149}}).CountUpTo(99), 0u);
    EXPECT_EQ(RangeList().CountUpTo(99), 0u);
    EXPECT_EQ(Make({{0, UINT64_MAX - 1}}).CountUpTo(UINT64_MAX - 1), UINT64_MAX);
}

TEST(RangeList, CopyFromKeepsTheOrder) {
    RangeList source = Make({{50, 59}, {0, 9}});
    RangeList copy = Make({{100, 200}});
    copy.CopyFrom(source);
    EXPECT_EQ(copy.Ranges(), (Ranges{{50, 59}, {0, 9}}));
}

}  // namespace
