/*
 * Keeps a process-wide list of the root window's children with their stacking order, names and
 * geometry, and reports changes in batches through one event. RefreshWindows, run by a timer or
 * called directly, asks the X server for windows, order and names, while OnXEvent records mapping
 * and geometry as they happen. Both leave their findings on the window objects, and the refresh
 * collects the change marks and emits them. The list's lock is taken before the display lock, and
 * a refresh emits after releasing both.
 */
#include "linux/TopLevelWindowInfoList_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

#include "linux/XlibEvents.h"
#include "linux/XlibTools.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace hx {
namespace windows {

using service_layer::XlibTools;
using smart_ptr::Ptr;
using threading::Lock;

namespace {

constexpr std::int64_t kStackingStep = 0x10000;
// Leaves room for one more step inside an int32: 0x7FFDFFF0 + 0x10000 is 0x7FFEFFF0.
constexpr std::int64_t kStackingLimit = 0x7FFDFFF0;
constexpr unsigned long long kRefreshPeriodQs = 490000;
constexpr std::uint64_t kPeriodicQuietMs = 450;
// Taken out of every refresh's mask, because position and size come from OnXEvent.
constexpr int kGeometryChanges = TopLevelWindowInfo::PositionChanged | TopLevelWindowInfo::SizeChanged;

// Flipped by every refresh; a window not marked with the current value was
// not found.
std::uint8_t gRefreshGeneration = 0;

// Serialises the emission of event batches.
threading::Lockable& EmitLock() {
    // Never destroyed, so that a refresh still emitting during process exit finds it intact.
    static threading::Lockable* lock = new threading::Lockable;
    return *lock;
}

}  // namespace

// Makes z strictly ascending in list order while keeping values that already fit, since each
// changed one is reported as a new stacking order. {0x10000, 0x30000, 0x20000} becomes {0x10000,
// 0x18000, 0x20000}, and only the middle entry is flagged.
std::vector<bool> AdjustStackingValues(std::vector<std::int32_t>& z) {
    const std::size_t n = z.size();
    std::vector<bool> changed(n, false);
    if (n < 2) return changed;
    const std::vector<std::int32_t> before = z;
    std::int64_t prev = 0;
    bool renumbering = false;
    bool renumberedAll = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::int64_t current = z[i];
        const std::int64_t next = z[i + 1];
        if (current < next && current > prev) {
            // In order: keeps its value.
        } else if (renumbering) {
            z[i] = static_cast<std::int32_t>(prev + kStackingStep);
        } else if (next - prev > 2) {
            // Halfway between the placed predecessor and the successor; a gap above 2 leaves a
            // whole number strictly between them, as 11 between 10 and 13.
            z[i] = static_cast<std::int32_t>(prev + (next - prev) / 2);
        } else {
            // No room between the neighbours: in {10, 12, 11} the gap after 10 is 1, so 12 becomes
            // 65546 and the last entry 131082. From here on each entry out of order goes one step
            // above its predecessor.
            renumbering = true;
            z[i] = static_cast<std::int32_t>(prev + kStackingStep);
        }
        prev = z[i];
        // Another step could soon leave the int32 range, so all entries restart at 0x10000,
        // 0x20000 and so on.
        if (prev > kStackingLimit) {
            for (std::size_t k = 0; k < n; ++k) z[k] = static_cast<std::int32_t>(kStackingStep * (k + 1));
            renumberedAll = true;
            break;
        }
    }
    // The loop compares each entry with its successor, so the last one is settled here.
    if (!renumberedAll && z[n - 1] <= prev) z[n - 1] = static_cast<std::int32_t>(prev + kStackingStep);
    for (std::size_t k = 0; k < n; ++k) changed[k] = z[k] != before[k];
    return changed;
}

// ---- the process's list ----

TopLevelWindowInfoList* TopLevelWindowInfoList::GetDynamicSingleton() {
    return ISingleton<TopLevelWindowInfoList_linux>::GetDynamicSingletonPtr();
}

void TopLevelWindowInfoList::Delete() { ISingleton<TopLevelWindowInfoList_linux>::DestroySingleton(); }

TopLevelWindowInfoList_linux::TopLevelWindowInfoList_linux()
    : mTimerId(LayerTimer::INVALID_HANDLE), mLastRefresh(0) {
    // Filled before the timer is set, so the first callback finds a complete list; the time stored
    // next makes this listing count as a refresh.
    Initialize();
    mLastRefresh.store(time::time_ms(), std::memory_order_release);
    LayerTimer* timer = LayerTimer::GetDynamicSingletonPtr();
    mTimerId = timer->SetTimer(LayerTimer::QUEUE_MIDDLE, 0, &TopLevelWindowInfoList_linux::PeriodicRefreshWindows,
                               this, static_cast<int>(kRefreshPeriodQs / timer->GetTickQs()), nullptr,
                               StackTimerName("hx::windows::TopLevelWindowInfoList_linux::"
                                              "TopLevelWindowInfoList_linux()",
                                              37));
}

TopLevelWindowInfoList_linux::~TopLevelWindowInfoList_linux() {
    // The sources of change are shut off in turn, X events, timer and running passes, before the
    // tables are cleared.
    disconnect_all();
    LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimerId, nullptr);
    // A refresh that outlived the timer's wait ends first.
    mPasses.WaitUntilIdle();
    Lock guard(this);
    mStackingOrder.clear();
    mWindows.clear();
    ISingleton<TopLevelWindowInfoList_linux>* self = this;
    // Cleared only while it still points to this object, so another instance's pointer is left
    // alone.
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void TopLevelWindowInfoList_linux::Initialize() {
    {
        // Run by the constructor, under the singletons' creation lock: until
        // the pump is joined below and the instance is published, no other
        // thread can reach the list, so no thread holds its lock and waits
        // for that creation lock (a pass holds the list's lock while it sends
        // through a stack whose locks come before the creation lock).
        hx::threading::UnorderedLock<hx::threading::Lockable> guard(this);
        std::vector<std::uint32_t> ids;
        FetchOrderedHandleList(ids);
        // The ids come bottommost first, so a higher window gets a higher value: 0x10000, 0x20000,
        // 0x30000 for the first three.
        std::int64_t z = kStackingStep;
        for (std::uint32_t id : ids) {
            Ptr<TopLevelWindowInfo_linux> info(new TopLevelWindowInfo_linux(id));
            info->SetZValue(static_cast<std::int32_t>(z));
            z += kStackingStep;
            mWindows[id].mInfo = info;
            mStackingOrder.push_back(info);
        }
        CheckNames();
        // The first listing reports nothing, its names included.
        for (auto& info : mStackingOrder) info->TakeChanges();
    }
    service_layer::XlibEvents* pump = service_layer::XlibEvents::GetDynamicSingletonPtr();
    Lock pumpGuard(pump);
    // Connected before the root's events are requested below, so that none arrives without a
    // receiver.
    pump->mXEvent.connect(this, &TopLevelWindowInfoList_linux::OnXEvent);
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    unsigned root = 0;
    {
        Lock display(tools);
        if (tools->IsConnected()) root = static_cast<unsigned>(XDefaultRootWindow(tools->mDisplay));
    }
    // This mask on the root delivers the map, unmap and configure events of its children, the
    // three kinds OnXEvent handles. Without a display root stays 0 and nothing is requested.
    if (root != 0) pump->AddInput(root, SubstructureNotifyMask);
}

// Fills ids with the root's children in XQueryTree's order, bottom to top. They stay empty when
// there is no connection or the query yields no children.
void TopLevelWindowInfoList_linux::FetchOrderedHandleList(std::vector<std::uint32_t>& ids) {
    ids.clear();
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    Lock display(tools);
    if (!tools->IsConnected()) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(tools->mDisplay, XDefaultRootWindow(tools->mDisplay), &root, &parent, &children, &count) &&
        children) {
        ids.reserve(count);
        for (unsigned int i = 0; i < count; ++i) ids.push_back(static_cast<std::uint32_t>(children[i]));
    }
    if (children) XFree(children);
}

// Reads names from the client windows the window manager lists but stores them at the root child
// found for each, because the list is keyed by root children and a window manager may put a frame
// around a client. Without the property the names stay as they are.
void TopLevelWindowInfoList_linux::CheckNames() {
    Lock guard(this);
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    Lock display(tools);
    if (!tools->IsConnected()) return;
    std::unique_ptr<service_layer::XAtomPackage> clients = tools->WindowProperty(
        XDefaultRootWindow(tools->mDisplay), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, true);
    if (!clients || !clients->mData) return;
    // Xlib hands out 32-bit property items as longs, even where a long has 64 bits.
    const unsigned long* windows = reinterpret_cast<const unsigned long*>(clients->mData);
    for (unsigned long i = 0; i < clients->mCount; ++i) {
        const unsigned long top = tools->SubRootHandle(windows[i]);
        if (top == 0) continue;
        ManagedWindow* entry = Find(static_cast<std::uint32_t>(top));
        if (!entry) continue;
        const std::string name = tools->WindowName(windows[i]);
        if (name != entry->mInfo->GetWindowName()) {
            entry->mInfo->SetWindowName(name);
            entry->mInfo->AddChanges(TopLevelWindowInfo::NameChanged);
        }
    }
}

// The caller holds the list's lock: the result points into mWindows and is invalid once that entry
// is erased.
TopLevelWindowInfoList_linux::ManagedWindow* TopLevelWindowInfoList_linux::Find(std::uint32_t window) {
    auto entry = mWindows.find(window);
    return entry == mWindows.end() ? nullptr : &entry->second;
}

void TopLevelWindowInfoList_linux::GetWindowList(std::list<std::uint32_t>& windows) const {
    windows.clear();
    Lock guard(this);
    for (const auto& info : mStackingOrder) windows.push_back(info->GetSystemWindowHandle());
}

// Null for a window that is not listed. The object is shared with the list and stays usable after
// the window has left it.
Ptr<TopLevelWindowInfo> TopLevelWindowInfoList_linux::GetWindow(std::uint32_t window) const {
    Lock guard(this);
    auto entry = mWindows.find(window);
    if (entry == mWindows.end()) return Ptr<TopLevelWindowInfo>();
    return Ptr<TopLevelWindowInfo>(entry->second.mInfo);
}

bool TopLevelWindowInfoList_linux::IsListed(std::uint32_t window) const {
    Lock guard(this);
    const auto entry = mWindows.find(window);
    return entry != mWindows.end() && entry->second.mInfo;
}

TopLevelWindowInfoList::WindowEvent& TopLevelWindowInfoList_linux::GetWindowEvent() {
    // Never destroyed: the timer thread may still refresh while the process
    // runs its exit handlers.
    static WindowEvent* event = new WindowEvent;
    return *event;
}

unsigned int TopLevelWindowInfoList_linux::GetSelectableOwnerWindow(Ptr<TopLevelWindowInfo>) const { return 0; }

void TopLevelWindowInfoList_linux::PeriodicRefreshWindows(void* list, const unsigned long long&) {
    TopLevelWindowInfoList_linux* self = static_cast<TopLevelWindowInfoList_linux*>(list);
    // Skips this tick when a refresh began less than 450 ms ago, so direct calls to RefreshWindows
    // take the timer's place.
    if (time::time_ms() - self->mLastRefresh.load(std::memory_order_acquire) < kPeriodicQuietMs) return;
    self->RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
}

// Returns 0 without touching the list when the last refresh began less than minimumMs ago, and 1
// after a full pass. A minimum of 0 never skips.
int TopLevelWindowInfoList_linux::RefreshWindows(int mask, std::uint32_t minimumMs) {
    // Marks the pass as running, so that the destructor waits for it before clearing the tables.
    service_layer::RunningPasses::Scope pass(mPasses);
    const std::uint64_t now = time::time_ms();
    if (now - mLastRefresh.load(std::memory_order_acquire) < minimumMs) return 0;
    const int m = mask & ~kGeometryChanges;
    std::vector<Ptr<TopLevelWindowInfo_linux>> removed;
    std::vector<Ptr<TopLevelWindowInfo_linux>> order;
    {
        Lock guard(this);
        XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
        Lock display(tools);
        std::vector<std::uint32_t> ids;
        FetchOrderedHandleList(ids);
        mStackingOrder.clear();
        gRefreshGeneration ^= 1;
        std::int64_t v = kStackingStep;
        for (std::uint32_t id : ids) {
            ManagedWindow* entry = Find(id);
            if (entry) {
                entry->mSeenGeneration = gRefreshGeneration;
            } else {
                Ptr<TopLevelWindowInfo_linux> info(new TopLevelWindowInfo_linux(id));
                // A new window starts with the value of its place, 0x30000 for the third. Its
                // neighbours may carry other values by now, so AdjustStackingValues fits it in
                // below.
                if (info->GetZValue() != v) {
                    info->SetZValue(static_cast<std::int32_t>(v));
                    info->AddChanges(TopLevelWindowInfo::ZOrderChanged);
                }
                entry = &mWindows[id];
                entry->mInfo = info;
                entry->mSeenGeneration = gRefreshGeneration;
            }
            mStackingOrder.push_back(entry->mInfo);
            entry->mInfo->Update(m);
            v += kStackingStep;
        }
        for (auto it = mWindows.begin(); it != mWindows.end();) {
            if (it->second.mSeenGeneration != gRefreshGeneration) {
                // Held beyond the erase, so that the removal can be reported once the locks are
                // released.
                removed.push_back(it->second.mInfo);
                it = mWindows.erase(it);
            } else {
                ++it;
            }
        }
        // Reported by ascending handle, whatever the table's order.
        std::sort(removed.begin(), removed.end(),
                  [](const Ptr<TopLevelWindowInfo_linux>& a, const Ptr<TopLevelWindowInfo_linux>& b) {
                      return a->GetSystemWindowHandle() < b->GetSystemWindowHandle();
                  });
        std::vector<std::int32_t> z;
        z.reserve(mStackingOrder.size());
        for (const auto& info : mStackingOrder) z.push_back(info->GetZValue());
        const std::vector<bool> changed = AdjustStackingValues(z);
        std::size_t i = 0;
        for (const auto& info : mStackingOrder) {
            if (changed[i]) {
                info->SetZValue(z[i]);
                info->AddChanges(TopLevelWindowInfo::ZOrderChanged);
            }
            ++i;
        }
        // Runs after the table is up to date, because CheckNames skips windows it cannot find
        // there.
        if ((m & TopLevelWindowInfo::NameChanged) != 0) CheckNames();
        // A copy, since another refresh may rebuild mStackingOrder as soon as the lock is
        // released.
        order.assign(mStackingOrder.begin(), mStackingOrder.end());
    }
    {
        // List and display locks are free by now, so a slot may wait for a thread that needs them.
        // This lock keeps two refreshes from mixing their batches: removals first, then the
        // changes between BatchStart and BatchEnd.
        Lock emit(EmitLock());
        WindowEvent& event = GetWindowEvent();
        for (const auto& info : removed) event(TopLevelWindowInfo::WindowRemoved, Ptr<TopLevelWindowInfo>(info));
        event(TopLevelWindowInfo::BatchStart, Ptr<TopLevelWindowInfo>());
        for (const auto& info : order) {
            // Taking the marks also clears them, so none is reported twice. Marks set by OnXEvent
            // come out here too, although m leaves geometry out.
            const std::uint32_t kinds = info->TakeChanges();
            if (kinds != 0) event(kinds, Ptr<TopLevelWindowInfo>(info));
        }
        event(TopLevelWindowInfo::BatchEnd, Ptr<TopLevelWindowInfo>());
    }
    // The pass's start time is stored, so the quiet periods count from its beginning.
    mLastRefresh.store(now, std::memory_order_release);
    return 1;
}

// Emits nothing itself: what it records waits on the window object for the next refresh. Events
// for unlisted windows are dropped, and a new window enters the list through that refresh.
void TopLevelWindowInfoList_linux::OnXEvent(const XEvent& event) {
    switch (event.type) {
        case UnmapNotify:
        case MapNotify: {
            const std::uint32_t window = static_cast<std::uint32_t>(
                event.type == UnmapNotify ? event.xunmap.window : event.xmap.window);
            Lock guard(this);
            ManagedWindow* entry = Find(window);
            if (!entry) return;
            // Showing and hiding a window is reported as a change of size.
            entry->mInfo->AddChanges(TopLevelWindowInfo::SizeChanged);
            entry->mInfo->SetMapped(event.type == MapNotify);
            return;
        }
        case ConfigureNotify: {
            Lock guard(this);
            ManagedWindow* entry = Find(static_cast<std::uint32_t>(event.xconfigure.window));
            if (!entry) return;
            const XConfigureEvent& c = event.xconfigure;
            // Rect takes edges, not a size: x 10, y 20, width 300 and height 200 give (10, 20,
            // 310, 220).
            entry->mInfo->SetDisplayArea(Rect(c.x, c.y, c.x + c.width, c.y + c.height));
            return;
        }
        default:
            return;
    }
}

}  // namespace windows
}  // namespace hx
