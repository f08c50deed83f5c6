// The per-thread fill atoms of the byte buffers: a map from thread id to the
// thread's fill atom under one lock, and a thread-specific value (cached in a
// thread_local) that points each thread at its own map entry, so the byte
// path takes no lock.
// ThreadObj threads are given their fill atom when they start and lose it
// when they end (the thread-state signal); any other thread registers itself
// on its first push and gives its atom back when it exits (the key's
// destructor).

#include <pthread.h>

#include <atomic>
#include <map>
#include <system_error>

#include "mem/MemoryAtomList.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"

namespace hx {
namespace mem {

using smart_ptr::Ptr;

namespace {

struct MemoryAtomManager {
    threading::Lockable lock;
    std::map<unsigned long, Ptr<MemoryAtom>> fillAtoms;  // guarded by lock
    bool slotConnected = false;                          // guarded by lock
};

// Never destroyed: threads may still end, and lists still die, during static destruction.
MemoryAtomManager& Manager() {
    static MemoryAtomManager* const manager = new MemoryAtomManager;
    return *manager;
}

}  // namespace

namespace pthread {
// The thread-specific key whose values point at map entries; -1 when none.
std::atomic<long> g_dwThreadIndex{-1};
}  // namespace pthread

namespace {

std::atomic<int> g_calls{0};

// A cache of the thread's slot in front of the thread-specific value, for
// the byte path. Exit invalidates every thread's cache by a new generation.
std::atomic<unsigned> g_slotGeneration{0};
thread_local Ptr<MemoryAtom>* tSlot = nullptr;
thread_local unsigned tSlotGeneration = 0;

unsigned long CurrentThread() { return static_cast<unsigned long>(threading::CurrentThreadId()); }

// The key's destructor: a thread that exits without a thread-state signal
// gives its fill atom back.
void ReleaseAtThreadExit(void* value) {
    tSlot = nullptr;
    Ptr<MemoryAtom> released;
    threading::Lock guard(Manager().lock);
    auto it = Manager().fillAtoms.find(CurrentThread());
    if (it != Manager().fillAtoms.end() && &it->second == value) {
        released = std::move(it->second);
        Manager().fillAtoms.erase(it);
    }
}

// The thread-state slot in the exact form of the signal.
void OnThreadState(unsigned long threadId, threading::ThreadObj::STATE_T state) {
    MemoryAtomList::ManageThreadStates(threadId, state);
}

// Makes the key and connects the thread-state slot unless done; false when
// no key can be made.
bool EnsureSetUp() {
    bool connect = false;
    {
        threading::Lock guard(Manager().lock);
        if (pthread::g_dwThreadIndex.load(std::memory_order_acquire) < 0) {
            pthread_key_t key;
            if (pthread_key_create(&key, &ReleaseAtThreadExit) != 0) return false;
            pthread::g_dwThreadIndex.store(static_cast<long>(key), std::memory_order_release);
        }
        connect = !Manager().slotConnected;
        Manager().slotConnected = true;
    }
    // Outside the map lock: the signal calls the slot under its own lock.
    if (connect) threading::GetThreadEvent().connect(&OnThreadState);
    return true;
}

}  // namespace

ErrorID MemoryAtomList::Init() {
    g_calls.fetch_add(1, std::memory_order_acq_rel);
    if (!EnsureSetUp()) return sl_GeneralException;
    ManageThreadStates(CurrentThread(), threading::ThreadObj::STATE_RUNNING);
    return NoError;
}

void MemoryAtomList::Exit() {
    std::map<unsigned long, Ptr<MemoryAtom>> released;
    bool disconnect = false;
    {
        threading::Lock guard(Manager().lock);
        released.swap(Manager().fillAtoms);
        const long key = pthread::g_dwThreadIndex.exchange(-1, std::memory_order_acq_rel);
        if (key >= 0) pthread_key_delete(static_cast<pthread_key_t>(key));
        disconnect = Manager().slotConnected;
        Manager().slotConnected = false;
        g_slotGeneration.fetch_add(1, std::memory_order_acq_rel);
        g_calls.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (disconnect) threading::GetThreadEvent().disconnect(&OnThreadState);
}

int MemoryAtomList::GetInitCalls() { return g_calls.load(std::memory_order_acquire); }

void MemoryAtomList::ManageThreadStates(unsigned long threadId, int state) {
    Ptr<MemoryAtom> released;
    threading::Lock guard(Manager().lock);
    const long key = pthread::g_dwThreadIndex.load(std::memory_order_acquire);
    const bool self = threadId == CurrentThread();
    if (state == threading::ThreadObj::STATE_RUNNING) {
        Ptr<MemoryAtom>& slot = Manager().fillAtoms[threadId];
        if (!slot) slot = NewBlockAtom();
        if (self && key >= 0) pthread_setspecific(static_cast<pthread_key_t>(key), &slot);
    } else if (state == threading::ThreadObj::STATE_ENDED) {
        auto it = Manager().fillAtoms.find(threadId);
        if (it == Manager().fillAtoms.end()) return;
        released = std::move(it->second);
        Manager().fillAtoms.erase(it);
        if (self && key >= 0) pthread_setspecific(static_cast<pthread_key_t>(key), nullptr);
        if (self) tSlot = nullptr;
    }
}

Ptr<MemoryAtom>& MemoryAtomList::GetMemoryAtomAllocator() {
    if (tSlot && tSlotGeneration == g_slotGeneration.load(std::memory_order_acquire)) return *tSlot;
    for (;;) {
        const unsigned generation = g_slotGeneration.load(std::memory_order_acquire);
        const long key = pthread::g_dwThreadIndex.load(std::memory_order_acquire);
        if (key >= 0) {
            if (void* value = pthread_getspecific(static_cast<pthread_key_t>(key))) {
                tSlot = static_cast<Ptr<MemoryAtom>*>(value);
                tSlotGeneration = generation;
                return *tSlot;
            }
        }
        if (!EnsureSetUp()) throw std::system_error(EAGAIN, std::generic_category(), "no thread-specific key");
        ManageThreadStates(CurrentThread(), threading::ThreadObj::STATE_RUNNING);
    }
}

}  // namespace mem
}  // namespace hx
