/*
 * Looks up a filter by kind and rate pair in one process-wide list and designs it on a miss.
 * FindRateFilter returns what Insert hands back rather than its own design, so threads that raced
 * on a pair end up sharing one object. The lists and their order are touched only under the
 * cache's mutex.
 */
#include "pcm/rate_filter_cache.h"

#include <algorithm>
#include <list>
#include <mutex>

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
        // Relinks the node without copying it, so `it` stays valid for the return below.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return it->filter;
    }
    std::shared_ptr<const RateFilter> Insert(const Key& key, std::shared_ptr<const RateFilter> f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry& e : m_entries)
            if (e.key == key) return e.filter;
        m_entries.push_front({key, std::move(f)});
        // The 65th design pushes out the last entry; a converter still holding that filter keeps
        // it alive through its shared_ptr.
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
    // A failed design is returned with empty taps and cached like the others, so an unusable pair
    // is not designed again on each call.
    auto f = std::make_shared<RateFilter>();
    if (kind == RateFilterKind::kAntiImaging) {
        if (DesignAntiImaging(designer, inRate, outRate).usable)
            f->taps.assign(designer.Taps(), designer.Taps() + designer.TapCount());
    } else {
        AntiAliasingDesign d = DesignAntiAliasing(inRate, outRate);
        if (d.usable) f->taps = std::move(d.taps);
    }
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

} // namespace PCM_CODEC
