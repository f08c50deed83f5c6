#pragma once
// zelto::AnswerWait: one value that a lower layer asks the application for
// (a session password, an encryption key, proxy credentials). The asking
// thread begins a request, raises its event and waits; the application's
// answer (from any thread) ends the wait. A request also ends, refused and
// empty, when the attempt it belongs to ends (Cancel) and at the latest
// after a bound. An answer given while no request waits is discarded by
// the next request. The values are wiped once they are handed over.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelto {

class AnswerWait {
public:
    AnswerWait() {}
    ~AnswerWait() { Wipe(); }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    // Starts a request: an earlier answer is discarded. Returns its number.
    std::uint64_t Begin() {
        std::lock_guard<std::mutex> guard(mMutex);
        WipeLocked();
        mAnswered = false;
        mAccepted = false;
        return ++mRequest;
    }
    // The application's answer to the waiting request (or to the next one
    // if it comes first and no request begins in between).
    void Answer(std::vector<std::string> values, bool accepted) {
        std::lock_guard<std::mutex> guard(mMutex);
        WipeLocked();
        mValues.swap(values);
        mAccepted = accepted;
        mAnswered = true;
        mChanged.notify_all();
    }
    // Ends every request begun so far, refused.
    void Cancel() {
        std::lock_guard<std::mutex> guard(mMutex);
        mCancelled = mRequest;
        mChanged.notify_all();
    }
    // Waits at most timeoutMs for the answer to request; true when it was
    // accepted, its values then moved to out. Refused, out empty, when the
    // request was cancelled, a newer one began or the time ran out.
    bool Wait(std::uint64_t request, std::vector<std::string>& out, long timeoutMs) {
        std::unique_lock<std::mutex> guard(mMutex);
        ++mWaiters;
        const bool ended = mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), [&] {
            return mAnswered || mCancelled >= request || mRequest != request;
        });
        --mWaiters;
        mChanged.notify_all();
        out.clear();
        if (!ended || !mAnswered || mCancelled >= request || mRequest != request) return false;
        out.swap(mValues);
        WipeLocked();
        mAnswered = false;
        return mAccepted;
    }
    // Cancels every request and returns once no thread waits any more: the
    // owner may then go.
    void CancelAndDrain() {
        std::unique_lock<std::mutex> guard(mMutex);
        mCancelled = mRequest;
        mChanged.notify_all();
        mChanged.wait(guard, [&] { return mWaiters == 0; });
    }
    // True while an answer's values are held (given and not yet handed over).
    bool Holding() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return !mValues.empty();
    }
    // True while a request waits for its answer.
    bool Waiting() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRequest > mCancelled && !mAnswered;
    }

private:
    void WipeLocked() {
        for (std::string& v : mValues) v.assign(v.size(), '\0');
        mValues.clear();
    }
    void Wipe() {
        std::lock_guard<std::mutex> guard(mMutex);
        WipeLocked();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::uint64_t mRequest = 0;
    std::uint64_t mCancelled = 0;
    int mWaiters = 0;
    bool mAnswered = true;
    bool mAccepted = false;
    std::vector<std::string> mValues;
};

}  // namespace zelto
