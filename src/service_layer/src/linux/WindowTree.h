#pragma once
// Which part of the screen each top-level window shows, kept per desktop in
// a VisibilityStack and updated from the window list's change events. The
// queries address the current desktop's stack only. Lock order: the tree,
// then a stack; the tree before the window list.

#include <map>
#include <memory>
#include <string>

#include "applicationsharing/TopLevelWindowInfo.h"
#include "delegate/Signal.h"
#include "delegate/SignalObserver.h"
#include "graphic/Region.h"
#include "linux/VisibilityStack.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace service_layer {

class WindowTree : public hx::threading::Lockable, public hx::delegate::comfort::CallBack {
public:
    WindowTree();
    virtual ~WindowTree();
    WindowTree(const WindowTree&) = delete;
    WindowTree& operator=(const WindowTree&) = delete;

    // Takes the screen region, builds the stacks from the window list and
    // follows its changes.
    void Init();
    void Rebuild();
    void SetCurrentDesktop(const std::string name);
    void WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                     hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info);

    void PutVisibility(hx::Region& out, unsigned id, bool local);
    void Screen2Window(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly);
    void Window2Screen(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly);
    void WindowOnScreen(hx::Region& out, unsigned id, bool visibleOnly);

    std::string GetCurrentDesktop() const;

    // Raised with the screen region a removed window showed, after the
    // tree's lock is released.
    hx::delegate::signal1<const hx::Region&, void, true> mUncovered;

private:
    // Creates the stack of name when there is none; under the tree's lock.
    void CheckStack(const std::string& name);
    // Applies one change under the tree's lock; true when uncovered is to be
    // raised.
    bool ApplyEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                    const hx::windows::TopLevelWindowInfo& info, hx::Region& uncovered);

    std::map<std::string, std::unique_ptr<VisibilityStack>> mStacks;
    std::string mCurrentDesktop;
    VisibilityStack* mCurrentStack = nullptr;
    hx::Region mScreen;
};

}  // namespace service_layer
