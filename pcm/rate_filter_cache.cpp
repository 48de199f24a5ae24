/*
 * Answers a request for a filter from one process-wide list and fills that list on a miss, taking
 * the taps from the sorted build-time table if the pair is there and running the designer
 * otherwise. Lookup, design and insertion are separate steps, so the list is searched again at
 * insertion. Callers get shared pointers to const filters.
 */
#include "pcm/rate_filter_cache.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <tuple>

namespace PCM_CODEC {

namespace {

struct Key {
    RateFilterKind kind;
    DWORD in, out;
    bool operator==(const Key&) const = default;
};

struct Entry {
    Key key;
    std::shared_ptr<const RateFilter> filter;
};

// Most recently used first. The lock is held only to look up and to insert, never while a
// filter is designed: two threads that miss on the same pair both design it, and the second
// insert finds the first.
class Cache {
public:
    std::shared_ptr<const RateFilter> Find(const Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& e) { return e.key == key; });
        if (it == m_entries.end()) return nullptr;
        // Splicing relinks the node without copying or moving the entry, so the iterator stays
        // valid for the return below.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return it->filter;
    }
    std::shared_ptr<const RateFilter> Insert(const Key& key, std::shared_ptr<const RateFilter> f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry& e : m_entries)
            if (e.key == key) return e.filter;
        m_entries.push_front({key, std::move(f)});
        // A 65th entry pushes out the last one; converters that still hold its filter keep it
        // alive through their shared pointers.
        if (m_entries.size() > kRateFilterCacheSize) m_entries.pop_back();
        return m_entries.front().filter;
    }

private:
    std::mutex m_mutex;
    std::list<Entry> m_entries;
};

Cache& SharedCache() {
    static Cache cache;
    return cache;
}

std::shared_ptr<const RateFilter> Design(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                         CFirDesigner& designer) {
    auto f = std::make_shared<RateFilter>();
    // A table entry without taps has a count of 0 and assigns an empty range: the pair counts as
    // answered and is not designed again.
    if (const DesignedRateFilter* made = FindDesignedRateFilter(kind, inRate, outRate))
        f->taps.assign(made->taps, made->taps + made->count);
    else
        f->taps = DesignRateFilter(kind, inRate, outRate, designer);
    return f;
}

} // namespace

std::shared_ptr<const RateFilter> FindRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate,
                                                 CFirDesigner& designer) {
    const Key key{kind, inRate, outRate};
    Cache& cache = SharedCache();
    if (auto hit = cache.Find(key)) return hit;
    return cache.Insert(key, Design(kind, inRate, outRate, designer));
}

const DesignedRateFilter* FindDesignedRateFilter(RateFilterKind kind, DWORD inRate, DWORD outRate) {
    auto key = [](const DesignedRateFilter& e) {
        return std::make_tuple(static_cast<int>(e.kind), e.inRate, e.outRate);
    };
    const DesignedRateFilter wanted{kind, inRate, outRate, nullptr, 0};
    const DesignedRateFilter* end = kDesignedRateFilters + kDesignedRateFilterCount;
    const DesignedRateFilter* it =
        std::lower_bound(kDesignedRateFilters, end, wanted,
                         [&](const auto& a, const auto& b) { return key(a) < key(b); });
    // The search gives the first entry not below the wanted key, which may belong to another pair:
    // anti-imaging from 44100 to 44100 can land on 44100 to 48000, and the comparison turns that
    // into null.
    return it != end && key(*it) == key(wanted) ? it : nullptr;
}

} // namespace PCM_CODEC
