#pragma once
// service_layer::WindowContentInterface: the face of what a window node
// shows (a bitmap or a metafile content). A content is a serial object of
// its window manager's domain; it travels as the argument of the node's
// SetContent call and is made on the receiving side through the creators the
// manager entered in its domain.
//
// The face has three groups of optional hooks (painting, recording, server)
// whose defaults do nothing and answer dl_ServiceNotSupported or false; the
// role layers of a type store replace the groups they serve.
//
// Contents that a node drops are not released at once: they wait in a
// process-wide lazy-delete cache, one queue per domain, for at least 5000 ms
// and until a sweep by another content of the same domain or the domain's
// clear releases them. The cache's clock can be replaced (tests set it).

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "serial/Serial.h"
#include "smart_ptr.h"

namespace hx {
class Bitmap;
class ColorFilter;
class Rectlist;
class Region;
class StatBitArray;
struct Point;
}  // namespace hx

namespace service_layer {

class ExportInterface;
class SWF_Movie;
class SharedClientControl;

class WindowContentInterface : public sl::Serial {
public:
    typedef std::uint64_t (*Clock)();
    typedef std::pair<std::uint64_t, hx::smart_ptr::Ptr<WindowContentInterface>> LazyEntry;
    typedef std::map<const sl::SerialDomain*, std::deque<LazyEntry>> LazyDeleteCache;

    // How long a dropped content waits in the cache at least, in ms.
    static constexpr std::uint64_t kLazyDeleteDelay = 5000;

    explicit WindowContentInterface(sl::SerialDomain* domain) : sl::Serial(domain), mLazyDeleteScheduled(false) {}
    ~WindowContentInterface() override {}

    // The content's own address: two contents never share it.
    virtual std::int64_t GetTypeId() const;
    // True only for two contents of one type id with equal pictures; the
    // default answers false, even for the content itself.
    virtual bool Compare(const WindowContentInterface& other) const;

    // ---- painting ----
    virtual hx::ErrorID HasPaintingAbilities() const;
    virtual void ConnectPaintingEvents(ExportInterface& parent);
    // Position, window region, a region the content may add to, the region
    // passed on by the node's caller, fill colour, filter, visible.
    virtual void UpdatePaintingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                                      const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                                      bool visible);
    virtual hx::ErrorID Paint(hx::Bitmap& target);

    // ---- recording ----
    virtual bool HasRecordingAbilities() const;
    virtual void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie);
    virtual std::string GetRecordingName() const;
    virtual void UpdateRecordingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                                       const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                                       bool visible);
    virtual hx::ErrorID RecordFrame(bool force);

    // ---- server ----
    virtual hx::ErrorID HasServerAbilities() const;
    virtual void ConnectServerEvents(ExportInterface& parent, SharedClientControl& control);
    virtual void UpdateServerRegion(const hx::Point& position, const hx::Region& window, hx::Rectlist& covered,
                                    const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                                    bool visible);
    virtual std::uint32_t BroadcastDelta(const hx::StatBitArray& changed, const hx::StatBitArray* sent,
                                         const hx::StatBitArray& receivers);

    // ---- lazy release ----

    // Marks the content scheduled and queues it under its domain, due now +
    // 5000 ms; an empty reference is ignored.
    static void ScheduleForLazyDelete(hx::smart_ptr::Ptr<WindowContentInterface> content);
    // The sweep of this content's domain: releases the entries at the front
    // of its queue whose due time has passed. A content that waits in the
    // cache itself sweeps nothing.
    void ClearLazyDeleteCache();
    // Releases every entry of the domain at once, due or not.
    static void ClearLazyDeleteCache(sl::SerialDomain* domain);
    // The cache's clock (hx::time::time_ms unless set); null restores it.
    static void SetLazyDeleteClock(Clock clock);
    // Entries waiting for the domain (for tests and reports).
    static std::size_t LazyDeleteCount(const sl::SerialDomain* domain);

    bool IsLazyDeleteScheduled() const;

protected:
    // The call members of a content's full state, count of them from
    // members, in order, as static objects of the content's domain. Writing
    // numbers them where need be and adds no bytes; reading numbers them
    // from the open frame. True when the state may go on: there is a domain
    // and the packet has not failed (reading without a domain fails it).
    bool WriteCallMembers(sl::Serial* const* members, std::size_t count, sl::SerialScatterGather& packet) const;
    bool ReadCallMembers(sl::Serial* const* members, std::size_t count, sl::SerialScatterGather& packet);

private:
    static LazyDeleteCache& Cache();

    bool mLazyDeleteScheduled;
};

typedef hx::smart_ptr::Ptr<WindowContentInterface> WindowContentPtr;

}  // namespace service_layer
