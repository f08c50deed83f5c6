#pragma once
// Holds the layer timer's thread inside a call of its own, so that no timer
// of the process runs until the test lets it go on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Threads.h"
#include "time/LayerTimer.h"

namespace hx_test {

// Registered first in the timer's queue; its construction returns once the
// timer thread is held (or after 20 s, which Holding() then shows), and the
// thread stays held until Release() or the gate's end. Release before
// anything whose end waits for the timer thread (KillTimer) ends.
class TimerGate {
public:
    TimerGate() {
        mTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_FIRST, 0, &TimerGate::Hold,
                                                                    this, 1, &mLock, "TimerGate");
        std::unique_lock<std::mutex> g(mMutex);
        mCv.wait_for(g, std::chrono::seconds(20), [&] { return mHolding; });
    }
    ~TimerGate() {
        Release();
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimer, &mLock);
    }
    TimerGate(const TimerGate&) = delete;
    TimerGate& operator=(const TimerGate&) = delete;

    // Whether the timer thread has come to the gate (it stays true after
    // the release).
    bool Holding() {
        std::lock_guard<std::mutex> g(mMutex);
        return mHolding;
    }
    void Release() { mGate.Open(); }
    // The timer thread's id, once it has come to the gate.
    std::thread::id TimerThread() {
        std::lock_guard<std::mutex> g(mMutex);
        return mThread;
    }

private:
    static void Hold(void* self, const unsigned long long&) {
        TimerGate* t = static_cast<TimerGate*>(self);
        {
            std::lock_guard<std::mutex> g(t->mMutex);
            if (t->mHolding) return;
            t->mHolding = true;
            t->mThread = std::this_thread::get_id();
            t->mCv.notify_all();
        }
        t->mGate.Pass();
    }
    hx::threading::Lockable mLock;
    unsigned int mTimer = hx::LayerTimer::INVALID_HANDLE;
    Gate mGate;
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mHolding = false;
    std::thread::id mThread;
};

}  // namespace hx_test
