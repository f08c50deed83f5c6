/*
 * Keeps the windows of one sharing unit in a set ordered by system window handle and tells peers
 * about each window that joins or leaves it. The host works out a window's key, finds or makes the
 * application for it, fills a new one through InitFromWindow and then adds the window. Changes to
 * the set and their announcements happen under one hold of the application's writer lock, so the
 * events are issued in the order of the changes. The host calls in with its own lock held, which
 * makes the lock order host, application, window list.
 */
#include "host/Application.h"

#include <ostream>

#include "LogIndent.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "host/ApplicationSharingHost.h"

namespace service {
namespace applicationsharing {

SL_REFLECTION_BEGIN(service::applicationsharing::Application, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnWindowAdded);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnWindowRemoved);
    SL_REFLECT_PROPERTY(mWindows);
    SL_REFLECT_PROPERTY(mProcess);
    SL_REFLECT_PROPERTY(mOwningDesktop);
    SL_REFLECT_PROPERTY(mProcessID);
SL_REFLECTION_END()

std::uint32_t Application::KindOf(hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType type) {
    // The desktop bit wins when both are set: type 12 gives 4, type 8 gives 8, and a type with
    // neither bit gives 0.
    if (type & kDesktopKind) return kDesktopKind;
    if (type & kTaskbarKind) return kTaskbarKind;
    return kProcessKind;
}

Application::Key Application::KeyOf(const hx::windows::TopLevelWindowInfo& info) {
    // The process id stays in the key for every kind; Distinct() clears it where it must not
    // count. A taskbar window of process 500 gives {8, 500}, which is looked up as {8, 0}.
    return Key{KindOf(info.GetType()), info.GetOwningProcess()};
}

Application::Application() : Application(nullptr) {}

Application::Application(ApplicationSharingHost* host)
    : mProcessID(0), mKind(kProcessKind), mHost(host) {}

Application::~Application() { disconnect_all(); }

void Application::Deserialize(sl::Message& message) {
    sl::IExternizable::Deserialize(message);
    hx::threading::WriterLock hold(this);
    // Must come before the kind is taken, since that step dereferences the first entry.
    mWindows.erase(WindowPtr());
    // The kind is no property; it travels in the windows' types, which all
    // share it (a desktop or taskbar application holds only such windows).
    mKind = mWindows.empty() ? kProcessKind : KindOf((*mWindows.begin())->mType);
}

void Application::InitFromWindow(const InfoPtr& info) {
    hx::threading::WriterLock hold(this);
    mProcessID = info->GetOwningProcess();
    mOwningDesktop = info->GetDesktopName();
    mKind = KindOf(info->GetType());
    if (mKind == kProcessKind && mHost) {
        // The result may be null, for instance for process id -1 or a host without a file system.
        mProcess = mHost->GetProcessFile(mProcessID);
        if (mProcess) mProcess->RefreshFlags();
    }
}

Application::WindowPtr Application::FindWindow(const InfoPtr& info) {
    if (!info) return WindowPtr();
    const ApplicationWindow::Handle key{info->GetSystemWindowHandle()};
    hx::threading::ReaderLock hold(this);
    const auto found = mWindows.find(key);
    return found == mWindows.end() ? WindowPtr() : *found;
}

Application::WindowPtr Application::AddWindow(const InfoPtr& info) {
    if (!info) return WindowPtr();
    const ApplicationWindow::Handle key{info->GetSystemWindowHandle()};
    hx::threading::WriterLock hold(this);
    const auto place = mWindows.lower_bound(key);
    // The place found is the first window not below the key, so the key is known exactly when it
    // is not below that window either. With handles 10 and 20, key 20 stops here, while key 15
    // goes in before 20 without a second search.
    if (place != mWindows.end() && !mWindows.key_comp()(key, *place)) return WindowPtr();
    return *insertWindow(place, info);
}

bool Application::FindOrAddListedWindow(const InfoPtr& info, hx::windows::TopLevelWindowInfoList& list,
                                        WindowPtr* held) {
    if (!info) return false;
    const unsigned int handle = info->GetSystemWindowHandle();
    hx::threading::WriterLock hold(this);
    auto place = mWindows.lower_bound(ApplicationWindow::Handle{handle});
    if (place == mWindows.end() || mWindows.key_comp()(ApplicationWindow::Handle{handle}, *place)) {
        // Only a missing window is checked against the list; one already held is returned even if
        // no longer listed.
        if (!list.IsListed(handle)) return false;
        place = insertWindow(place, info);
    }
    if (held) *held = *place;
    return true;
}

Application::WindowSet::const_iterator Application::insertWindow(WindowSet::const_iterator place,
                                                                 const InfoPtr& info) {
    // Counted without an atomic step: the new window is known to no one yet,
    // and its one reference moves into the set.
    const auto added = mWindows.insert(place, WindowPtr::AdoptFresh(new ApplicationWindow(mHost, info)));
    // Only a served application has peers to tell (the label is not even named otherwise).
    if (mRpcServer) RemoteInvoke(&Application::OnWindowAdded, *added);
    return added;
}

std::size_t Application::RemoveWindow(const InfoPtr& info, WindowPtr* removed) {
    // Counted before the writer lock is taken, because GetWindowCount takes the lock itself.
    if (!info) return GetWindowCount();
    const ApplicationWindow::Handle key{info->GetSystemWindowHandle()};
    WindowSet::node_type node;  // the window is released after the lock
    hx::threading::WriterLock hold(this);
    const auto found = mWindows.find(key);
    // An unknown window leaves the set as it is and still yields its size. The host drops the
    // application from its tree when the result is 0.
    if (found == mWindows.end()) return mWindows.size();
    // The name is read while the set still holds the window, before the entry is extracted.
    if (mRpcServer) RemoteInvoke(&Application::OnWindowRemoved, (*found)->GetObjectName());
    // Taken out of the set with its reference, which moves on uncounted.
    node = mWindows.extract(found);
    if (removed) *removed = std::move(node.value());
    return mWindows.size();
}

std::size_t Application::GetWindowCount() const {
    hx::threading::ReaderLock hold(this);
    return mWindows.size();
}

void Application::OnWindowAdded(hx::smart_ptr::Ptr<ApplicationWindow>) {}

void Application::OnWindowRemoved(const std::string&) {}

std::ostream& operator<<(std::ostream& os, const Application& application) {
    hx::threading::ReaderLock hold(&application);
    os << hx::tab << "Application: ";
    // A process application without a file object prints nothing after the label.
    if (application.mProcess)
        os << application.mProcess->mNativePath;
    else if (application.mKind & Application::kDesktopKind)
        os << "Desktop";
    else if (application.mKind & Application::kTaskbarKind)
        os << "Taskbar";
    os << hx::inct << std::endl;
    for (const Application::WindowPtr& window : application.mWindows) os << hx::tab << *window << std::endl;
    return os << hx::dect;
}

}  // namespace applicationsharing
}  // namespace service
