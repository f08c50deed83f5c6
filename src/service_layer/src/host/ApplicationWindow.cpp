/*
 * Holds what peers may see of one top-level window and moves changes between peers and the host.
 * UpdateFromWindow copies a changed title or transparency into the window and sends them out;
 * SetWindowBehaviour goes the other way and ends in OnWindowBehaviourChanged, which stores the
 * show state. A window built from a description also passes its invoked methods through
 * OnMethodInvoked to the host, as long as the host's delivery gate lets them in. The window's own
 * lock guards the fields and is released before anything is sent.
 */
#include "host/ApplicationWindow.h"

#include <ostream>

#include "host/ApplicationSharingHost.h"
#include "host/LocalRequestsOnly.h"

namespace service {
namespace applicationsharing {

SL_REFLECTION_BEGIN(service::applicationsharing::ApplicationWindow, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetWindowBehaviour);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnWindowBehaviourChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnWindowPropertiesChanged);
    // The constants first: they describe the class and are never written
    // into a serialised window.
    SL_REFLECT_PROPERTY(SHOW_CONTENT);
    SL_REFLECT_PROPERTY(SHOW_SHAPE);
    SL_REFLECT_PROPERTY(HIDDEN);
    SL_REFLECT_PROPERTY(DEFAULT);
    SL_REFLECT_PROPERTY(IS_DESKTOP);
    SL_REFLECT_PROPERTY(IS_TASKBAR);
    SL_REFLECT_PROPERTY(IS_DIALOG);
    SL_REFLECT_PROPERTY(IS_TRANSPARENT);
    SL_REFLECT_PROPERTY(IS_APPLICATION_WINDOW);
    SL_REFLECT_PROPERTY(IS_OWN_PROCESS_WINDOW);
    SL_REFLECT_PROPERTY(IS_TOP_MOST);
    SL_REFLECT_PROPERTY(IS_MINIMZED);
    SL_REFLECT_PROPERTY(IS_MAXIMIZED);
    SL_REFLECT_PROPERTY(IS_ENTER_MOVING);
    SL_REFLECT_PROPERTY(IS_LEAVE_MOVING);
    SL_REFLECT_PROPERTY(IS_ENTER_SIZING);
    SL_REFLECT_PROPERTY(IS_LEAVE_SIZING);
    SL_REFLECT_PROPERTY(IS_SHADOWED);
    // From here on come the fields that travel with a window. mWindowInfo is not among them, so a
    // window read from a message has no description and sorts by object name.
    SL_REFLECT_PROPERTY(mPhysicalTransparency);
    SL_REFLECT_PROPERTY(mWindowTitle);
    SL_REFLECT_PROPERTY(mType);
    SL_REFLECT_PROPERTY(mShowState);
    SL_REFLECT_PROPERTY(mVirtualTransparency);
SL_REFLECTION_END()

bool ApplicationWindow::SortWindowForHandle::Less(const hx::smart_ptr::Ptr<ApplicationWindow>& a,
                                                  const hx::smart_ptr::Ptr<ApplicationWindow>& b) {
    // Two null pointers compare as equal, so an ordered set holds at most one of them.
    if (!a || !b) return !a && b;
    const bool aDescribed = static_cast<bool>(a->mWindowInfo), bDescribed = static_cast<bool>(b->mWindowInfo);
    if (aDescribed && bDescribed)
        return a->mSortHandle < b->mSortHandle;
    if (aDescribed != bDescribed) return aDescribed;
    return a->GetObjectName() < b->GetObjectName();
}

ApplicationWindow::ApplicationWindow() : ApplicationWindow(nullptr) {}

ApplicationWindow::ApplicationWindow(ApplicationSharingHost* host)
    : mPhysicalTransparency(0),
      mVirtualTransparency(0),
      mType(0),
      mShowState(service_layer::WindowNodeInterface::HIDDEN),
      mHost(host),
      mObservedByHost(false) {}

// info must not be null: the initialisers read it before Describe, which alone would accept null.
ApplicationWindow::ApplicationWindow(ApplicationSharingHost* host, const InfoPtr& info)
    : mPhysicalTransparency(info->GetTransparency()),
      mVirtualTransparency(0),
      mWindowTitle(info->GetWindowName()),
      mType(info->GetType()),
      mShowState(service_layer::WindowNodeInterface::HIDDEN),
      mHost(host),
      mObservedByHost(host != nullptr) {
    Describe(info);
    // Without a host the gate stays empty, and OnMethodInvoked returns at once.
    if (host) {
        mHostGate = host->deliveryGate();
        mHostEpoch = mHostGate->epoch();
    }
}

ApplicationWindow::~ApplicationWindow() { disconnect_all(); }

// Unlike UpdateFromWindow, this replaces the description too and tells peers nothing.
void ApplicationWindow::InitFromWindow(const InfoPtr& info) {
    hx::threading::WriterLock hold(this);
    mWindowTitle = info->GetWindowName();
    mPhysicalTransparency = info->GetTransparency();
    mType = info->GetType();
    Describe(info);
}

// Takes no lock itself; InitFromWindow calls it under the writer lock. Changing the handle of a
// window that already sits in an ordered set would break that set's order.
void ApplicationWindow::Describe(const InfoPtr& info) {
    mWindowInfo = info;
    mSortHandle = info ? info->GetSystemWindowHandle() : 0u;
}

// The description and sort handle stay as they are, so the window keeps its place in the tree.
void ApplicationWindow::UpdateFromWindow(const InfoPtr& info) {
    unsigned int transparency;
    std::string title;
    TopLevelWindowInfoType type;
    {
        hx::threading::WriterLock hold(this);
        const std::string name = info->GetWindowName();
        if (name != mWindowTitle) mWindowTitle = name;
        if (info->GetTransparency() != mPhysicalTransparency) mPhysicalTransparency = info->GetTransparency();
        // Copies taken under the lock let the call below go out unlocked with values that belong
        // together.
        transparency = mPhysicalTransparency;
        title = mWindowTitle;
        type = mType;
    }
    RemoteInvoke(&ApplicationWindow::OnWindowPropertiesChanged, transparency, title, type);
}

void ApplicationWindow::SetWindowBehaviour(SHOW_STATE state, unsigned int flags) {
    AllInvoke(&ApplicationWindow::OnWindowBehaviourChanged, state, flags);
}

void ApplicationWindow::OnWindowBehaviourChanged(SHOW_STATE state, unsigned int) {
    hx::threading::WriterLock hold(this);
    mShowState = state;
}

void ApplicationWindow::OnWindowPropertiesChanged(unsigned int, const std::string&, TopLevelWindowInfoType) {}

void ApplicationWindow::OnMethodInvoked(const std::string& method) {
    if (!mHostGate) return;
    // The pass must live until the host call returns, because closing the gate waits for calls
    // inside. mHost is a plain pointer and is used only behind an open pass.
    const hx::delegate::comfort::DeliveryGate::Pass pass(mHostGate.get(), mHostEpoch);
    if (pass.open()) mHost->OnPropertyChangedEvent(this, method);
}

unsigned int ApplicationWindow::GetSystemWindowHandle() const {
    hx::threading::ReaderLock hold(this);
    return mWindowInfo ? mWindowInfo->GetSystemWindowHandle() : 0u;
}

ApplicationWindow::SHOW_STATE ApplicationWindow::GetShowState() const {
    hx::threading::ReaderLock hold(this);
    return mShowState;
}

bool ApplicationWindow::AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const {
    return AcceptsOnlyLocalRequests(*this, *method, channel) && sl::IExternizable::AcceptsCallFrom(method, channel);
}

std::ostream& operator<<(std::ostream& os, const ApplicationWindow& window) {
    std::string title;
    {
        // The lock ends with this block, since GetSystemWindowHandle takes it again. A handle of
        // 26 prints as 0x1a.
        hx::threading::ReaderLock hold(&window);
        title = window.mWindowTitle;
    }
    return os << "ApplicationWindow: \"" << title << "\" (0x" << std::hex << window.GetSystemWindowHandle()
              << std::dec << ")";
}

}  // namespace applicationsharing
}  // namespace service
