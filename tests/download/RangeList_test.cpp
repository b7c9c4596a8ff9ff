/*
 * Checks RangeList edits against a table of worked cases, then against a plain vector model under
 * a long run of random edits. Ranges include both ends, and lists are compared position by
 * position, so the order an edit leaves behind is part of what is tested. Make builds each
 * starting list through Add itself, so a starting list follows the same merging rules as the edit
 * under test.
 */
#include "commonlib/download/RangeList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

void PrintTo(const EditCase& row, std::ostream* out) {
    *out << row.name;
}

class RangeListEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(RangeListEdit, LeavesTheListInTheExpectedOrder) {
    const EditCase& c = GetParam();
    RangeList list = Make(c.before);
    bool result = c.add ? list.Add(c.edit.start, c.edit.end) : list.Remove(c.edit.start, c.edit.end);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(list.Ranges(), c.after);
}

// A merged range moves to the end of the list: adding 0-10 to {5-6, 40-50} leaves {40-50, 0-10}.
// Removal keeps the remaining pieces where they were.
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

// The list holds the bytes still missing, so an empty list is complete. With last byte 999, a
// range starting at 1000 does not matter, but one starting at 999 does.
TEST(RangeList, IsCompleteLooksOnlyAtBytesUpToTheLast) {
    EXPECT_TRUE(RangeList().IsComplete(999));
    EXPECT_TRUE(Make({{1000, 1999}}).IsComplete(999));
    EXPECT_FALSE(Make({{999, 999}}).IsComplete(999));
    EXPECT_FALSE(Make({{0, 0}}).IsComplete(999));
}

TEST(RangeList, CountUpToCutsAtTheLastByte) {
    // Bytes 0-9 give 10 and bytes 50-99 give 50, hence 60; the part from 100 to 149 is cut off.
    EXPECT_EQ(Make({{0, 9}, {50, 149}}).CountUpTo(99), 60u);
    EXPECT_EQ(Make({{100, 149}}).CountUpTo(99), 0u);
    EXPECT_EQ(RangeList().CountUpTo(99), 0u);
    // Bytes 0 to UINT64_MAX - 1 number exactly UINT64_MAX, the largest count the type can hold.
    EXPECT_EQ(Make({{0, UINT64_MAX - 1}}).CountUpTo(UINT64_MAX - 1), UINT64_MAX);
}

TEST(RangeList, CopyFromKeepsTheOrder) {
    RangeList source = Make({{50, 59}, {0, 9}});
    RangeList copy = Make({{100, 200}});
    copy.CopyFrom(source);
    EXPECT_EQ(copy.Ranges(), (Ranges{{50, 59}, {0, 9}}));
}

// The list's rules written out plainly, one scan per edit: what the indexed list must match.
class PlainRangeList {
public:
    bool Add(uint64_t start, uint64_t end) {
        if (start > end) {
            return false;
        }
        for (const ByteRange& r : m_ranges) {
            // Both comparisons are strict, so only an edit lying inside a range with room on both
            // sides is refused. Adding 0-50 to {0-99} shares an edge: it passes on to the merge,
            // returns true and puts 0-99 last.
            if (r.start < start && r.end > end) {
                return false;
            }
        }
        std::vector<ByteRange> kept;
        for (const ByteRange& r : m_ranges) {
            // Ranges that merely touch, such as 0-9 and 10-19, fail this test and stay separate.
            // Since the stored ranges never overlap each other, widening start and end during the
            // scan pulls in no range that the original edit did not already meet.
            if (r.start <= end && r.end >= start) {
                start = std::min(start, r.start);
                end = std::max(end, r.end);
            } else {
                kept.push_back(r);
            }
        }
        kept.push_back({start, end});
        m_ranges = kept;
        return true;
    }
    bool Remove(uint64_t start, uint64_t end) {
        if (start > end) {
            return false;
        }
        bool changed = false;
        for (size_t i = 0; i < m_ranges.size();) {
            ByteRange& r = m_ranges[i];
            if (r.start >= start && r.end <= end) {
                m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                // The erase moved the next range into position i, so i must not advance here.
                continue;
            }
            if (r.start >= start && r.start <= end) {
                // The fully covered case was taken above, so r.end is greater than end here and
                // end + 1 cannot wrap.
                r.start = end + 1;
                changed = true;
            } else if (r.start < start && r.end >= start && r.end <= end) {
                r.end = start - 1;
                changed = true;
            } else if (r.start < start && r.end > end) {
                // The right-hand piece is built before r.end is cut, and r is written before the
                // insert, which may invalidate the reference. Removing 40-59 from 0-99 leaves 0-39
                // and 60-99. No other range can meet an edit that lies strictly inside this one,
                // so the scan can stop.
                ByteRange right{end + 1, r.end};
                r.end = start - 1;
                m_ranges.insert(m_ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, right);
                return true;
            }
            ++i;
        }
        return changed;
    }
    std::vector<ByteRange> m_ranges;
};

TEST(RangeList, ThousandsOfRandomEditsLeaveTheSameListAsThePlainRules) {
    // The constant seed repeats the same edits on each run, so a failing step number can be
    // reproduced. Offsets up to 2000 with lengths up to 60 make the edits collide often.
    std::mt19937_64 random(26);
    std::uniform_int_distribution<uint64_t> offset(0, 2000);
    std::uniform_int_distribution<uint64_t> length(0, 60);
    RangeList list;
    PlainRangeList plain;
    for (int step = 0; step < 20000; ++step) {
        uint64_t start = offset(random);
        uint64_t end = start + length(random);
        if (random() % 7 == 0) {
            std::swap(start, end);  // now and then a reversed edit
        }
        const bool add = random() % 2 == 0;
        const bool result = add ? list.Add(start, end) : list.Remove(start, end);
        ASSERT_EQ(result, add ? plain.Add(start, end) : plain.Remove(start, end)) << step;
        ASSERT_EQ(list.Ranges(), plain.m_ranges) << step;
        // The copy must count the same as the list it was taken from, whatever edits came before.
        ASSERT_EQ(list.CountUpTo(1000), RangeList(list).CountUpTo(1000));
        ASSERT_EQ(list.IsComplete(500), std::none_of(plain.m_ranges.begin(), plain.m_ranges.end(),
                                                     [](const ByteRange& r) { return r.start <= 500; }));
        if (step % 1000 == 0) {
            RangeList copy = list;  // a copy carries an index of its own
            // No edit reaches past 2060, so this empties the copy; the original must not notice.
            copy.Remove(0, 2100);
            ASSERT_EQ(list.Ranges(), plain.m_ranges);
        }
    }
}

}  // namespace
