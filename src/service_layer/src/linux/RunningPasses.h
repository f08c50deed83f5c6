#pragma once
// Counts the passes of a periodic job that are under way, so that its owner's
// destructor can wait for a pass that outlived the timer's removal wait.

#include <condition_variable>
#include <mutex>

namespace service_layer {

class RunningPasses {
public:
    RunningPasses() : mCount(0) {}
    RunningPasses(const RunningPasses&) = delete;
    RunningPasses& operator=(const RunningPasses&) = delete;

    // Counts one pass for its lifetime.
    class Scope {
    public:
        explicit Scope(RunningPasses& passes) : mPasses(passes) {
            std::lock_guard<std::mutex> guard(mPasses.mMutex);
            ++mPasses.mCount;
        }
        ~Scope() {
            std::lock_guard<std::mutex> guard(mPasses.mMutex);
            if (--mPasses.mCount == 0) mPasses.mIdle.notify_all();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunningPasses& mPasses;
    };

    // Returns once no pass is under way.
    void WaitUntilIdle() {
        std::unique_lock<std::mutex> guard(mMutex);
        mIdle.wait(guard, [this] { return mCount == 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mIdle;
    int mCount;
};

}  // namespace service_layer
