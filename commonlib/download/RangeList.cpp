#include "commonlib/download/RangeList.h"

#include <algorithm>

bool RangeList::Add(uint64_t start, uint64_t end) {
    if (start > end) {
        return false;
    }
    // A range that already holds the new one: refused before anything changes.
    if (std::any_of(m_ranges.begin(), m_ranges.end(),
                    [&](const ByteRange& r) { return r.start < start && r.end > end; })) {
        return false;
    }
    std::vector<ByteRange> kept;
    kept.reserve(m_ranges.size() + 1);
    for (const ByteRange& r : m_ranges) {
        if (r.start >= start && r.end <= end) {
            continue;
        }
        if (r.start >= start && r.start <= end) {
            end = r.end;
            continue;
        }
        if (r.start < start && r.end >= start && r.end <= end) {
            start = r.start;
            continue;
        }
        kept.push_back(r);
    }
    kept.push_back({start, end});
    m_ranges = std::move(kept);
    return true;
}

bool RangeList::Remove(uint64_t start, uint64_t end) {
    if (start > end) {
        return false;
    }
    bool changed = false;
    for (size_t i = 0; i < m_ranges.size();) {
        ByteRange& r = m_ranges[i];
        if (r.start >= start && r.end <= end) {
            m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            continue;
        }
        if (r.start >= start && r.start <= end) {
            r.start = end + 1;
            changed = true;
        } else if (r.start < start && r.end >= start && r.end <= end) {
            r.end = start - 1;
            changed = true;
        } else if (r.start < start && r.end > end) {
            ByteRange right{end + 1, r.end};
            r.end = start - 1;
            m_ranges.insert(m_ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, right);
            return true;
        }
        ++i;
    }
    return changed;
}

bool RangeList::IsComplete(uint64_t last) const {
    return std::none_of(m_ranges.begin(), m_ranges.end(),
                        [last](const ByteRange& r) { return r.start <= last || r.end <= last; });
}

uint64_t RangeList::CountUpTo(uint64_t last) const {
    uint64_t sum = 0;
    for (const ByteRange& r : m_ranges) {
        if (r.start <= last) {
            sum += std::min(r.end, last) - r.start + 1;
        }
    }
    // The caller's lists never overlap; a list that does still counts no more than the file.
    return last == UINT64_MAX ? sum : std::min(sum, last + 1);
}
