#pragma once
// SharedMemory2 over a System V segment and a one-semaphore set that share
// one key. The semaphore is a binary lock (1 free) always taken with the
// undo flag, so the system frees it when the holding process ends.

#include "io/SharedMemory2.h"
#include "threading/Lockable.h"

namespace hx {
namespace io {

class SharedMemory_SVR4 : public SharedMemory2 {
public:
    SharedMemory_SVR4();
    ~SharedMemory_SVR4() override;

    // Opens (creating when absent) and attaches the segment and semaphore of
    // key. Refuses objects under the key that another user owns or that
    // grant rights to group or others. False when already initialised.
    bool Init(int key, unsigned size, int flags);
    // Detaches the segment; the object stays initialised.
    void DeInit();

    bool TryAcquire() override;
    bool TryAcquire(unsigned ms) override;
    void Release() override;
    // The semaphore's value, -1 on failure.
    int GetSemValue() const;

    void* GetAddr() const override { return mAddress; }
    unsigned GetSize() const override { return mSize; }
    std::string GetName() const override;
    // The System V ids of the segment and the semaphore set.
    int GetShmId() const { return mShmId; }
    int GetSemId() const { return mSemId; }

private:
    bool acquire(const unsigned* ms);

    bool mInitialised;
    int mFlags;
    int mShmId;
    int mSemId;
    void* mAddress;
    unsigned mSize;
    int mKey;
    bool mAcquired;
    threading::ThreadId mOwnerThread;
    threading::Lockable mLock;
};

}  // namespace io
}  // namespace hx
