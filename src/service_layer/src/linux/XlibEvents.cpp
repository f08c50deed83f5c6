/*
 * Pumps X events from a timer and passes them to listeners. Each Refresh counts the pending
 * events, takes them off the queue one at a time, and emits either the matching shortcut signals
 * or mXEvent. The pump lock guards the input masks and shortcuts, the display lock guards the
 * connection, and the pump lock is taken first wherever both are held. Signals go out with neither
 * lock held, so listeners may call AddInput or take the display lock themselves.
 */
#include "linux/XlibEvents.h"

#include <X11/Xlib.h>

#include <vector>

#include "FullLog.h"
#include "linux/XlibTools.h"
#include "time/LayerTimer.h"

namespace service_layer {

using hx::threading::Lock;

namespace {

constexpr unsigned long long kRefreshPeriodQs = 50000;
// The modifiers that the grabs add on their own (Caps Lock, Num Lock).
constexpr unsigned kIgnoredModifiers = LockMask | Mod2Mask;
// The event state also carries pointer button bits; masking with these keeps a held mouse button
// from spoiling a shortcut match.
constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask |
                                   Mod5Mask;

// Never emitted: what AddShortcut hands out when it registers nothing.
XlibEvents::Shortcut& UnboundShortcut() {
    // Shared by all failed registrations and never deleted, so the returned reference stays valid
    // for the rest of the process.
    static XlibEvents::Shortcut* unbound = new XlibEvents::Shortcut;
    return *unbound;
}

}  // namespace

XlibEvents::XlibEvents()
    : mTools(XlibTools::GetDynamicSingletonPtr()), mTimerId(hx::LayerTimer::INVALID_HANDLE) {
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    // The timer keeps a raw pointer to this pump, so the registration must end before the pump
    // does. The period is rounded down to whole ticks.
    mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &XlibEvents::PeriodicRefresh, this,
                               static_cast<int>(kRefreshPeriodQs / timer->GetTickQs()), nullptr,
                               hx::StackTimerName("service_layer::XlibEvents::XlibEvents()", 21));
}

XlibEvents::~XlibEvents() {
    hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimerId, nullptr);
    // A pass that outlived the timer's wait ends first.
    mPasses.WaitUntilIdle();
    // Taken only after the wait: a running pass needs this lock, and waiting while holding it
    // would deadlock.
    Lock guard(this);
    for (auto& entry : mShortcuts) entry.second->disconnect_all();
    mShortcuts.clear();
    mInputMasks.clear();
    mAfterEvents.disconnect_all();
    mBeforeEvents.disconnect_all();
    mXEvent.disconnect_all();
    ISingleton<XlibEvents>* self = this;
    // Clears the singleton pointer only if it still refers to this pump, so a different instance
    // is left alone.
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void XlibEvents::Delete() { DestroySingleton(); }

void XlibEvents::PeriodicRefresh(void* pump, const unsigned long long&) { static_cast<XlibEvents*>(pump)->Refresh(); }

void XlibEvents::Refresh() {
    // Marks the pass as running until return, which the destructor waits for.
    RunningPasses::Scope pass(mPasses);
    int pending = 0;
    {
        Lock display(mTools);
        if (!mTools->IsConnected()) return;
        pending = XPending(mTools->mDisplay);
    }
    if (pending <= 0) return;
    mBeforeEvents();
    std::vector<Shortcut*> fired;
    // Limited to the events counted at the start, so a steady stream cannot hold the timer thread;
    // later arrivals wait for the next pass.
    for (int i = 0; i < pending; ++i) {
        XEvent event;
        fired.clear();
        {
            Lock own(this);
            {
                Lock display(mTools);
                // The connection may have broken since XPending, and another
                // thread's pass may have taken the events counted: never
                // block in XNextEvent with the display lock held.
                if (!mTools->IsConnected() || XEventsQueued(mTools->mDisplay, QueuedAlready) <= 0) break;
                XNextEvent(mTools->mDisplay, &event);
            }
            if (event.type == KeyPress && !mShortcuts.empty()) {
                // Control pressed with Num Lock on arrives as ControlMask | Mod2Mask and is
                // reduced to ControlMask, which matches a shortcut registered with Control alone.
                const unsigned state = event.xkey.state & kModifierBits & ~kIgnoredModifiers;
                for (auto& entry : mShortcuts) {
                    if (entry.first.first == static_cast<int>(event.xkey.keycode) &&
                        (entry.first.second & ~kIgnoredModifiers) == state)
                        fired.push_back(entry.second.get());
                }
            }
        }
        // Signals are emitted without the pump's or the display lock held.
        for (Shortcut* shortcut : fired) (*shortcut)();
        if (fired.empty()) mXEvent(event);
        if (event.type == DestroyNotify) {
            Lock own(this);
            // Done after the listeners have seen the event. The server may reuse the window id,
            // and a leftover mask would be merged into the new window's selection.
            mInputMasks.erase(static_cast<unsigned>(event.xdestroywindow.window));
        }
    }
    mAfterEvents();
}

// The mask is recorded even without a connection; only the selection on the server is skipped
// then.
void XlibEvents::AddInput(const unsigned& window, long mask) {
    Lock own(this);
    auto entry = mInputMasks.find(window);
    if (entry == mInputMasks.end())
        entry = mInputMasks.emplace(window, mask | StructureNotifyMask).first;
    else
        entry->second |= mask;
    Lock display(mTools);
    if (!mTools->IsConnected()) return;
    // XSelectInput replaces this client's earlier selection, so the full union is sent. Passing
    // only the new mask would switch off events that other users asked for.
    XSelectInput(mTools->mDisplay, window, entry->second);
    // Sent now rather than with the pump's next pass.
    XFlush(mTools->mDisplay);
}

long XlibEvents::SelectedInput(unsigned window) const {
    Lock own(this);
    auto entry = mInputMasks.find(window);
    return entry == mInputMasks.end() ? 0 : entry->second;
}

XlibEvents::Shortcut& XlibEvents::AddShortcut(int keySymbol, int modifiers, bool& ok) {
    Lock own(this);
    Shortcut& unbound = UnboundShortcut();
    ok = false;
    Window root = 0;
    KeyCode code = 0;
    {
        Lock display(mTools);
        if (!mTools->IsConnected()) return unbound;
        root = XDefaultRootWindow(mTools->mDisplay);
        code = XKeysymToKeycode(mTools->mDisplay, static_cast<KeySym>(keySymbol));
    }
    if (code == 0) {
        HX_LOG(hx::LogError) << "Key " << keySymbol << " not defined" << std::endl;
        return unbound;
    }
    const ShortcutKey key(code, static_cast<unsigned>(modifiers));
    // Checked before grabbing, so a repeated registration shares one signal and sends no second
    // grab.
    auto known = mShortcuts.find(key);
    if (known != mShortcuts.end()) {
        HX_LOG(hx::LogError) << "Shortcut " << keySymbol << "/" << modifiers << "already defined" << std::endl;
        ok = true;
        return *known->second;
    }
    {
        Lock display(mTools);
        // A grab that another client holds fails asynchronously: the trap
        // sees its error once XSync has brought the replies in.
        XlibTools::XErrorTrap trap;
        // A grab matches the exact modifier state, so each lock-key combination needs its own. For
        // Control these are Control alone, with Caps Lock, with Num Lock and with both.
        const unsigned masks[] = {0u, LockMask, Mod2Mask, LockMask | Mod2Mask};
        for (unsigned extra : masks)
            XGrabKey(mTools->mDisplay, code, static_cast<unsigned>(modifiers) | extra, root, True, GrabModeAsync,
                     GrabModeAsync);
        XSync(mTools->mDisplay, False);
        if (trap.count() > 0) {
            HX_LOG(hx::LogError) << "At least one binding could not be grabbed " << keySymbol << std::endl;
            return unbound;
        }
    }
    ok = true;
    // Added only once the grabs have succeeded. The signal is held by pointer, so the returned
    // reference stays valid as the map grows.
    auto added = mShortcuts.emplace(key, std::make_unique<Shortcut>()).first;
    return *added->second;
}

}  // namespace service_layer
