#pragma once
// The process-wide X event pump. Every 3 timer ticks it reads the events
// pending on the shared connection and hands each to the listeners of
// mXEvent. It keeps per window the union of the event masks its users asked
// for (selected on the server), and it can grab global key shortcuts whose
// presses fire a signal of their own instead of mXEvent.

#include <map>
#include <memory>
#include <utility>

#include "ISingleton.h"
#include "delegate/Signal.h"
#include "linux/RunningPasses.h"
#include "threading/Lockable.h"

union _XEvent;

namespace service_layer {

class XlibTools;

class XlibEvents : public hx::ISingleton<XlibEvents>, public hx::threading::Lockable {
public:
    typedef hx::delegate::signal0<void, true> Shortcut;

    // Builds the pump (opening the X connection when needed) and registers
    // its refresh with the timer.
    XlibEvents();
    // Ends the timer registration, waits for a running pass, and drops the
    // shortcuts, masks and listeners. Grabs and selections stay on the server.
    ~XlibEvents() override;
    XlibEvents(const XlibEvents&) = delete;
    XlibEvents& operator=(const XlibEvents&) = delete;

    // Deletes the process's pump; the next use makes a fresh one.
    static void Delete();

    // Adds mask (X event-mask bits) to what is selected for window; a new
    // window is always selected for StructureNotifyMask as well.
    void AddInput(const unsigned& window, long mask);
    // Grabs keySymbol with modifiers on the root window. Returns the new
    // shortcut's signal with ok true; on failure (unknown key, a grab held by
    // another client) a signal that never fires with ok false. A second
    // registration of the same key and modifiers returns the registered
    // signal with ok true.
    Shortcut& AddShortcut(int keySymbol, int modifiers, bool& ok);
    // The event mask selected for window through AddInput; 0 when it has
    // no entry.
    long SelectedInput(unsigned window) const;
    // Reads the events pending now and delivers them.
    void Refresh();
    // The timer callback: Refresh on pump.
    static void PeriodicRefresh(void* pump, const unsigned long long& now);

    // Every event that no shortcut takes.
    hx::delegate::signal1<const _XEvent&, void, true> mXEvent;
    // Around each pass that has events.
    hx::delegate::signal0<void, true> mBeforeEvents;
    hx::delegate::signal0<void, true> mAfterEvents;

private:
    // Key code and modifier mask of a shortcut.
    typedef std::pair<int, unsigned> ShortcutKey;

    std::map<unsigned, long> mInputMasks;
    std::map<ShortcutKey, std::unique_ptr<Shortcut>> mShortcuts;
    XlibTools* mTools;
    unsigned mTimerId;

    RunningPasses mPasses;
};

}  // namespace service_layer
