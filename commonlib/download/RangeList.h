#pragma once
// Lists of inclusive byte ranges: the task's gap list (the bytes still missing)
// and the lists derived from it. The list keeps the order its operations leave
// (Add appends, Remove splits in place); it neither sorts nor merges touching ranges.
// Beside the order an index by start finds the ranges an edit touches, so adding
// and removing cost O(log n) even for the millions of gaps a meta file may list.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class RangeList {
public:
    RangeList() = default;
    RangeList(const RangeList& other) { CopyFrom(other); }
    RangeList& operator=(const RangeList& other);
    RangeList(RangeList&&) noexcept = default;
    RangeList& operator=(RangeList&&) noexcept = default;

    void Clear();
    void CopyFrom(const RangeList& other);
    // Adds [start, end], swallowing the ranges it overlaps; false when start > end
    // or when an existing range already holds it (the list is then unchanged).
    bool Add(uint64_t start, uint64_t end);
    // Takes the bytes of [start, end] out; false when start > end or nothing changed.
    bool Remove(uint64_t start, uint64_t end);
    // True when no range reaches down to `last`.
    bool IsComplete(uint64_t last) const;
    // Listed bytes within [0, last].
    uint64_t CountUpTo(uint64_t last) const;

    size_t Count() const { return m_ranges.size(); }
    bool Empty() const { return m_ranges.empty(); }
    const ByteRange& First() const { return m_ranges.front(); }
    // The ranges in list order (a copy).
    std::vector<ByteRange> Ranges() const { return {m_ranges.begin(), m_ranges.end()}; }
    auto begin() const { return m_ranges.begin(); }
    auto end() const { return m_ranges.end(); }

private:
    using Order = std::list<ByteRange>;
    using Index = std::map<uint64_t, Order::iterator>;  // by start; the ranges never overlap

    // The first range, by start, that holds a byte at or after `start`'s range: the
    // first an edit of [start, ...] can touch.
    Index::iterator FirstTouching(uint64_t start);

    Order m_ranges;  // in list order
    Index m_index;
};
