#pragma once
// Lists of inclusive byte ranges: the task's gap list (the bytes still missing)
// and the lists derived from it. The list keeps the order its operations leave
// (Add appends, Remove splits in place); it neither sorts nor merges touching ranges.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class RangeList {
public:
    void Clear() { m_ranges.clear(); }
    void CopyFrom(const RangeList& other) { m_ranges = other.m_ranges; }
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
    const std::vector<ByteRange>& Ranges() const { return m_ranges; }
    auto begin() const { return m_ranges.begin(); }
    auto end() const { return m_ranges.end(); }

private:
    std::vector<ByteRange> m_ranges;
};
