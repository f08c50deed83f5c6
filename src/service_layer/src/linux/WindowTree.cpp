/*
 * Turns the window list's windows and change events into VisibilityStack calls, one stack per
 * desktop name, and passes visibility queries on to the stack of the current desktop. Init has to
 * run first, because it fetches the screen region that every stack is built with, fills the stacks
 * and then subscribes to changes. Events go to the stack of the desktop named in the window info,
 * current or not. Methods call each other with the tree's lock already held, so that lock must be
 * re-entrant.
 */
#include "linux/WindowTree.h"

#include <list>
#include <ostream>

#include "FullLog.h"
#include "applicationsharing/DisplayDescription.h"
#include "applicationsharing/TopLevelWindowInfoList.h"

namespace service_layer {

using hx::threading::Lock;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;

// The placeholder name stays until SetCurrentDesktop is called; Rebuild makes a stack for it like
// for any other name, so queries before that address a stack of its own.
WindowTree::WindowTree() : mCurrentDesktop("(Invalid Init Desktop)") {}

WindowTree::~WindowTree() {
    // No event may arrive while the stacks go.
    disconnect_all();
    Lock guard(this);
    mStacks.clear();
}

void WindowTree::Init() {
    {
        Lock guard(this);
        DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(mScreen);
        Rebuild();
    }
    // Connected last, so that the first event finds mScreen set; a stack that CheckStack made
    // earlier would be built with an empty screen.
    TopLevelWindowInfoList::GetDynamicSingleton()->GetWindowEvent().connect(this, &WindowTree::WindowEvent);
}

void WindowTree::Rebuild() {
    Lock guard(this);
    // Points into mStacks, so it is reset before the clear destroys its target; SetCurrentDesktop
    // at the end finds the new one.
    mCurrentStack = nullptr;
    mStacks.clear();
    TopLevelWindowInfoList* list = TopLevelWindowInfoList::GetDynamicSingleton();
    {
        Lock listGuard(list);
        std::list<std::uint32_t> windows;
        list->GetWindowList(windows);
        for (std::uint32_t id : windows) {
            const hx::smart_ptr::Ptr<TopLevelWindowInfo> info = list->GetWindow(id);
            if (!info) continue;
            CheckStack(info->GetDesktopName());
            mStacks[info->GetDesktopName()]->Add(info->GetSystemWindowHandle(), info->GetZValue(),
                                                 info->GetWindowPos(), info->GetWindowRegion());
        }
    }
    SetCurrentDesktop(mCurrentDesktop);
}

void WindowTree::SetCurrentDesktop(const std::string name) {
    Lock guard(this);
    mCurrentDesktop = name;
    CheckStack(name);
    mCurrentStack = mStacks[name].get();
}

std::string WindowTree::GetCurrentDesktop() const {
    Lock guard(this);
    return mCurrentDesktop;
}

void WindowTree::CheckStack(const std::string& name) {
    // The lookup inserts a null entry for an unknown name, which the next line fills, so callers
    // can dereference the entry afterwards.
    std::unique_ptr<VisibilityStack>& stack = mStacks[name];
    if (!stack) stack.reset(new VisibilityStack(mScreen));
}

void WindowTree::WindowEvent(TopLevelWindowInfo::WindowChange change,
                             hx::smart_ptr::Ptr<TopLevelWindowInfo> info) {
    if (!info) return;
    hx::Region uncovered;
    bool raise;
    {
        Lock guard(this);
        raise = ApplyEvent(change, *info, uncovered);
    }
    // Outside the tree's lock: the slots take locks that are taken before
    // the tree's elsewhere.
    if (raise) mUncovered(uncovered);
}

bool WindowTree::ApplyEvent(TopLevelWindowInfo::WindowChange change, const TopLevelWindowInfo& info,
                            hx::Region& uncovered) {
    const std::string& name = info.GetDesktopName();
    CheckStack(name);
    VisibilityStack& stack = *mStacks[name];
    const unsigned id = info.GetSystemWindowHandle();
    bool raise = false;
    // change is a bit mask: one event may carry several changes, applied in the order of these
    // tests.
    if (change & TopLevelWindowInfo::WindowAdded)
        stack.Add(id, info.GetZValue(), info.GetWindowPos(), info.GetWindowRegion());
    if (change & TopLevelWindowInfo::WindowRemoved) {
        // The region has to be taken before Del, while the stack still knows the window.
        stack.PutVisibility(uncovered, id, false);
        stack.Del(id);
        raise = true;
    }
    if (change & TopLevelWindowInfo::DesktopChanged) {
        bool moved = false;
        // The info already names the new desktop, not the old one, so every stack is tried until
        // one gives the window up.
        for (auto& entry : mStacks) {
            if (entry.second->Del(id)) {
                stack.Add(id, info.GetZValue(), info.GetWindowPos(), info.GetWindowRegion());
                moved = true;
                break;
            }
        }
        if (!moved) {
            HX_LOG(hx::LogError) << "Could not find old VisibilityStack fore Window " << id << std::endl;
            // Skips the z, size and position steps, but still reports a removal from the same
            // event.
            return raise;
        }
    }
    bool found = true;
    // The call stands left of &&, so a failed step does not suppress later ones: if ChangeZ
    // returns false, ChangePos still runs, and found stays false for one log line.
    if (change & TopLevelWindowInfo::ZOrderChanged) found = stack.ChangeZ(id, info.GetZValue()) && found;
    if (change & TopLevelWindowInfo::SizeChanged) found = stack.ChangeRegion(id, info.GetWindowRegion()) && found;
    if (change & TopLevelWindowInfo::PositionChanged) found = stack.ChangePos(id, info.GetWindowPos()) && found;
    if (!found)
        HX_LOG(hx::LogError) << "Window " << info.GetWindowName() << " Desktop: " << name
                             << " seems not in it's Stack. (Current Stack=" << mCurrentDesktop << ")" << std::endl;
    return raise;
}

void WindowTree::PutVisibility(hx::Region& out, unsigned id, bool local) {
    Lock guard(this);
    if (mCurrentStack)
        mCurrentStack->PutVisibility(out, id, local);
    else
        out.Clear();
}

void WindowTree::Screen2Window(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly) {
    Lock guard(this);
    // Without a current stack out keeps its old content, unlike in PutVisibility, which clears it.
    if (mCurrentStack) mCurrentStack->ProjectGlobalToLocal(out, in, id, visibleOnly);
}

void WindowTree::Window2Screen(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly) {
    Lock guard(this);
    if (mCurrentStack) mCurrentStack->ProjectLocalToGlobal(out, in, id, visibleOnly);
}

void WindowTree::WindowOnScreen(hx::Region& out, unsigned id, bool visibleOnly) {
    Lock guard(this);
    // Takes the screen region as if it were in window coordinates and projects it back to the
    // screen through the window.
    Window2Screen(out, mScreen, id, visibleOnly);
}

}  // namespace service_layer
