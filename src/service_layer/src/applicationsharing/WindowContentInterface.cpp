// The content face's defaults and the lazy-delete cache.

#include "WindowContentInterface.h"

#include <atomic>
#include <vector>

#include "serial/SerialDomain.h"
#include "threading/Lockable.h"
#include "time/Clock.h"

namespace service_layer {

namespace {

// Guards the cache; no content is destroyed while it is held.
hx::threading::Lockable& CacheLock() {
    static hx::threading::Lockable lock;
    return lock;
}

std::atomic<WindowContentInterface::Clock> g_clock{nullptr};

std::uint64_t Now() {
    const WindowContentInterface::Clock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : hx::time::time_ms();
}

}  // namespace

std::int64_t WindowContentInterface::GetTypeId() const {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this));
}

bool WindowContentInterface::Compare(const WindowContentInterface&) const { return false; }

hx::ErrorID WindowContentInterface::HasPaintingAbilities() const { return hx::dl_ServiceNotSupported; }
void WindowContentInterface::ConnectPaintingEvents(ExportInterface&) {}
void WindowContentInterface::UpdatePaintingRegion(const hx::Point&, const hx::Region&, hx::Region&,
                                                  const hx::Region&, unsigned int, const hx::ColorFilter&, bool) {}
hx::ErrorID WindowContentInterface::Paint(hx::Bitmap&) { return hx::dl_ServiceNotSupported; }

bool WindowContentInterface::HasRecordingAbilities() const { return false; }
void WindowContentInterface::ConnectRecordingEvents(ExportInterface&, SWF_Movie*) {}
std::string WindowContentInterface::GetRecordingName() const {
    static const std::string name("dl_ServiceNotSupported");
    return name;
}
void WindowContentInterface::UpdateRecordingRegion(const hx::Point&, const hx::Region&, hx::Region&,
                                                   const hx::Region&, unsigned int, const hx::ColorFilter&, bool) {}
hx::ErrorID WindowContentInterface::RecordFrame(bool) { return hx::dl_ServiceNotSupported; }

hx::ErrorID WindowContentInterface::HasServerAbilities() const { return hx::dl_ServiceNotSupported; }
void WindowContentInterface::ConnectServerEvents(ExportInterface&, SharedClientControl&) {}
void WindowContentInterface::UpdateServerRegion(const hx::Point&, const hx::Region&, hx::Rectlist&,
                                                const hx::Region&, unsigned int, const hx::ColorFilter&, bool) {}
std::uint32_t WindowContentInterface::BroadcastDelta(const hx::StatBitArray&, const hx::StatBitArray*,
                                                     const hx::StatBitArray&) {
    return 0;
}

WindowContentInterface::LazyDeleteCache& WindowContentInterface::Cache() {
    // Never destroyed: contents still queued at exit would otherwise be
    // released after the domains they name.
    static LazyDeleteCache* cache = new LazyDeleteCache;
    return *cache;
}

void WindowContentInterface::ScheduleForLazyDelete(hx::smart_ptr::Ptr<WindowContentInterface> content) {
    if (!content) return;
    hx::threading::Lock lock(&CacheLock());
    content->mLazyDeleteScheduled = true;
    Cache()[content->mDomain].emplace_back(Now() + kLazyDeleteDelay, content);
}

// The cache's lock is a leaf: contents are released after it is left, since
// a content's end takes its domain's lock (which a dispatch holds while it
// schedules a content here).
void WindowContentInterface::ClearLazyDeleteCache() {
    const std::uint64_t now = Now();
    // Again after each release: a destructor run by it may schedule
    // further contents of this domain.
    for (;;) {
        std::vector<hx::smart_ptr::Ptr<WindowContentInterface>> released;
        {
            hx::threading::Lock lock(&CacheLock());
            if (mLazyDeleteScheduled) return;
            const auto found = Cache().find(mDomain);
            if (found == Cache().end()) return;
            std::deque<LazyEntry>& queue = found->second;
            while (!queue.empty() && now > queue.front().first) {
                released.push_back(std::move(queue.front().second));
                queue.pop_front();
            }
        }
        if (released.empty()) return;
    }
}

void WindowContentInterface::ClearLazyDeleteCache(sl::SerialDomain* domain) {
    // Moved out first, so that destructors that schedule into this domain
    // meet a consistent map; what they queue meanwhile is cleared as well.
    for (;;) {
        std::deque<LazyEntry> released;
        {
            hx::threading::Lock lock(&CacheLock());
            const auto entry = Cache().find(domain);
            if (entry == Cache().end()) return;
            released = std::move(entry->second);
            Cache().erase(entry);
        }
    }
}

void WindowContentInterface::SetLazyDeleteClock(Clock clock) { g_clock.store(clock, std::memory_order_release); }

std::size_t WindowContentInterface::LazyDeleteCount(const sl::SerialDomain* domain) {
    hx::threading::Lock lock(&CacheLock());
    const auto found = Cache().find(domain);
    return found == Cache().end() ? 0 : found->second.size();
}

bool WindowContentInterface::IsLazyDeleteScheduled() const {
    hx::threading::Lock lock(&CacheLock());
    return mLazyDeleteScheduled;
}

bool WindowContentInterface::WriteCallMembers(sl::Serial* const* members, std::size_t count,
                                              sl::SerialScatterGather& packet) const {
    if (!mDomain) return false;
    for (std::size_t i = 0; i < count; ++i) mDomain->SerializeStaticObject(*members[i], packet);
    return !packet.Failed();
}

bool WindowContentInterface::ReadCallMembers(sl::Serial* const* members, std::size_t count,
                                             sl::SerialScatterGather& packet) {
    if (!mDomain) {
        packet.mResult = hx::sl_DataContentError;
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) mDomain->DeserializeStaticObject(*members[i], packet);
    return !packet.Failed();
}

}  // namespace service_layer
