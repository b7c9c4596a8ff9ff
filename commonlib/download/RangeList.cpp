#include "commonlib/download/RangeList.h"

#include <algorithm>
#include <iterator>

RangeList& RangeList::operator=(const RangeList& other) {
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

void RangeList::Clear() {
    m_index.clear();
    m_ranges.clear();
}

void RangeList::CopyFrom(const RangeList& other) {
    Clear();
    for (const ByteRange& r : other.m_ranges) {
        m_ranges.push_back(r);
        // A list in ascending order, the usual case, indexes in linear time.
        m_index.emplace_hint(m_index.end(), r.start, std::prev(m_ranges.end()));
    }
}

RangeList::Index::iterator RangeList::FirstTouching(uint64_t start) {
    auto it = m_index.upper_bound(start);
    if (it != m_index.begin()) {
        auto before = std::prev(it);
        if (before->second->end >= start) {
            return before;
        }
    }
    return it;
}

bool RangeList::Add(uint64_t start, uint64_t end) {
    if (start > end) {
        return false;
    }
    if (m_index.empty() || m_index.rbegin()->second->end < start) {
        // Past every range (how a saved list loads): nothing to swallow, and the index grows at its end.
        m_ranges.push_back({start, end});
        m_index.emplace_hint(m_index.end(), start, std::prev(m_ranges.end()));
        return true;
    }
    auto it = FirstTouching(start);
    // A range that already holds the new one: refused before anything changes.
    if (it != m_index.end() && it->first < start && it->second->end > end) {
        return false;
    }
    while (it != m_index.end() && it->first <= end) {
        start = std::min(start, it->second->start);
        end = std::max(end, it->second->end);
        m_ranges.erase(it->second);
        it = m_index.erase(it);
    }
    m_ranges.push_back({start, end});
    m_index.emplace(start, std::prev(m_ranges.end()));
    return true;
}

bool RangeList::Remove(uint64_t start, uint64_t end) {
    if (start > end) {
        return false;
    }
    bool changed = false;
    auto it = FirstTouching(start);
    while (it != m_index.end() && it->first <= end) {
        Order::iterator node = it->second;
        ByteRange& r = *node;
        if (r.start >= start && r.end <= end) {
            m_ranges.erase(node);
            it = m_index.erase(it);
            changed = true;
        } else if (r.start >= start) {
            // Its tail stays: the range now starts after the removed bytes, and nothing later overlaps.
            r.start = end + 1;
            m_index.emplace_hint(m_index.erase(it), r.start, node);
            return true;
        } else if (r.end <= end) {
            r.end = start - 1;
            changed = true;
            ++it;
        } else {
            // The removed bytes lie strictly inside: the right piece follows the left one.
            ByteRange right{end + 1, r.end};
            r.end = start - 1;
            m_index.emplace_hint(std::next(it), right.start, m_ranges.insert(std::next(node), right));
            return true;
        }
    }
    return changed;
}

bool RangeList::IsComplete(uint64_t last) const {
    // A range's end is never below its start, so the lowest start decides.
    return m_index.empty() || m_index.begin()->first > last;
}

uint64_t RangeList::CountUpTo(uint64_t last) const {
    uint64_t sum = 0;
    for (auto it = m_index.begin(); it != m_index.end() && it->first <= last; ++it) {
        sum += std::min(it->second->end, last) - it->first + 1;
    }
    // The caller's lists never overlap; a list that does still counts no more than the file.
    return last == UINT64_MAX ? sum : std::min(sum, last + 1);
}
