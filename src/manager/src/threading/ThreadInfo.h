#pragma once
// The registered description of a thread: its id, the serial of its
// registration and the thread object that owns it. A description stays valid
// as a value after the thread has gone; the serial tells it apart from a later
// thread that got the same id.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "threading/ThreadId.h"

namespace hx {
namespace threading {

class ThreadObj;

// The thread-state signal carries thread ids as unsigned long.
static_assert(std::is_same<ThreadId, unsigned long>::value, "POSIX thread ids are expected to be unsigned long");

// The calling thread's id (the POSIX thread id).
inline unsigned long GetCurrentThreadId() { return static_cast<unsigned long>(pthread_self()); }
// The process id as a 64-bit value.
std::uint64_t GetCurrentProcessID();

class ThreadInfo : public smart_ptr::Obj {
public:
    // Describes the calling thread: a copy of its registered description, or,
    // for an unregistered thread, its id with instance -1 and no thread object.
    ThreadInfo();
    ThreadInfo(ThreadId id, std::int32_t instance, pthread_t handle, ThreadObj* object)
        : mThreadId(id), mInstance(instance), mThreadHandle(handle), mThreadObj(object) {}
    ThreadInfo(const ThreadInfo& other)
        : smart_ptr::Obj(), mThreadId(other.mThreadId), mInstance(other.mInstance),
          mThreadHandle(other.mThreadHandle), mThreadObj(other.mThreadObj) {}
    ThreadInfo& operator=(const ThreadInfo& other) {
        mThreadId = other.mThreadId;
        mInstance = other.mInstance;
        mThreadHandle = other.mThreadHandle;
        mThreadObj = other.mThreadObj;
        return *this;
    }
    ~ThreadInfo() override {}

    // The queue lock of the thread object whose registration this is, set
    // on the registered description itself (never on copies) so that posts
    // addressed by it need no registry lookup; empty otherwise.
    typedef smart_ptr::CreatePtrType<Lockable> QueueLock;
    const smart_ptr::Ptr<QueueLock>& queueLock() const { return mQueueLock; }
    // True while the registration lasts; changed under the queue lock (and
    // the registry lock), so a poster holding the queue lock that reads true
    // may post to the thread object.
    bool postable() const { return mPostable.load(std::memory_order_acquire); }
    void setPostable(bool on) { mPostable.store(on, std::memory_order_release); }
    void attachQueue(const smart_ptr::Ptr<QueueLock>& lock) { mQueueLock = lock; }

    ThreadId threadId() const { return mThreadId; }
    std::int32_t instance() const { return mInstance; }
    pthread_t threadHandle() const { return mThreadHandle; }
    // The object that owns the thread; null for a thread without one. Only a
    // description that is still registered (see ThreadObj::IsAlive) may be
    // dereferenced.
    ThreadObj* threadObj() const { return mThreadObj; }

    // Same thread and same registration.
    bool sameRegistration(const ThreadInfo& o) const {
        return pthread_equal(mThreadId, o.mThreadId) && mInstance == o.mInstance;
    }

private:
    ThreadId mThreadId;       // NoThreadId() when not set
    std::int32_t mInstance;   // -1 when not set
    pthread_t mThreadHandle;
    ThreadObj* mThreadObj;
    smart_ptr::Ptr<QueueLock> mQueueLock;
    std::atomic<bool> mPostable{false};
};

// Writes "thread id: 0x<id>, thread handle: 0x<handle>" (hexadecimal).
std::ostream& operator<<(std::ostream& os, const ThreadInfo& info);

}  // namespace threading
}  // namespace hx
