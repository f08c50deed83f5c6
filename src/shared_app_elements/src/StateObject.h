#pragma once
// The pattern of the reflected state objects (the application, session,
// user and desktop-sharing accessors): helpers their request operations
// share.
//
// A request first re-posts itself to the object's worker thread:
//
//     void DesktopSharingAccessor::StopShowMyScreen() {
//         if (state_object::Repost(this, &DesktopSharingAccessor::StopShowMyScreen)) return;
//         state_object::Forward(*this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) {
//             return sink.OnStopShowMyScreen();
//         }, kLocationPath, __LINE__);
//     }
//
// Repost queues the call on the worker thread and returns true, unless the
// object has no worker thread or the caller is that thread: then the work
// runs at once. Calls queued from one thread run in the order made; a
// counted object stays alive until its queued call has run. Forward hands
// the work to the request sink and reports a failure, or a missing sink,
// through the object's ErrorEvent with the place "path: line".

#include <string>
#include <utility>

#include "ErrorID.h"
#include "remote_objects/IExternizable.h"
#include "ZeltoRequestSinkInterface.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"

namespace state_object {

// Stores value into member of object under the object's write lock. The
// value replaced is released after the lock is left: a record filed on a
// server takes the server's lock as it ends, and a call the server
// dispatches to object holds that lock before it takes object's.
template <class T>
void Store(const sl::IExternizable& object, T& member, const T& value) {
    T replaced = value;
    hx::threading::WriterLock hold(&object);
    std::swap(member, replaced);
}

// A copy of member of object, read under the object's read lock.
template <class T>
T Read(const sl::IExternizable& object, const T& member) {
    hx::threading::ReaderLock hold(&object);
    return member;
}

// "path: line": where a state object reports an error from.
std::string Location(const char* path, int line);

// Queues object->*request(args...) on object's worker thread and returns
// true; false when the request is to run now (no worker thread, a worker
// whose thread has ended, or the caller is the worker).
template <class T, class C, class... MA, class... Args>
bool Repost(T* object, void (C::*request)(MA...), const Args&... args) {
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> worker = object->GetWorkerThread();
    if (!worker) return false;
    hx::threading::ThreadObj* thread = worker->threadObj();
    if (!thread || !hx::threading::ThreadObj::IsAlive(*worker) || thread->IsCurrentThread()) return false;
    thread->Execute(object, request, args...);
    return true;
}

// Runs operation on sink and reports a result other than NoError through
// object.ErrorEvent(result, true, false, "path: line"); without a sink the
// result is zelto_NotImplemented.
template <class T, class Operation>
void Forward(T& object, ZeltoRequestSinkInterface* sink, Operation operation, const char* path, int line) {
    const hx::ErrorID result = sink ? operation(*sink) : hx::zelto_NotImplemented;
    if (result != hx::NoError) object.ErrorEvent(result, true, false, Location(path, line));
}

}  // namespace state_object
