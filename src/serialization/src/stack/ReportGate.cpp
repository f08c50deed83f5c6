// The report gate of the transports.

#include "stack/ReportGate.h"

#include <algorithm>
#include <vector>

#include "threading/ThreadObj.h"

namespace sl {

namespace {

// The gates this thread is inside, once per pass.
thread_local std::vector<const ReportGate*> t_inside;

}  // namespace

bool ReportGate::Enter() {
    mInside.fetch_add(1);
    if (mClosed.load()) {
        mInside.fetch_sub(1);
        return false;
    }
    t_inside.push_back(this);
    return true;
}

void ReportGate::Leave() {
    const auto it = std::find(t_inside.rbegin(), t_inside.rend(), this);
    if (it != t_inside.rend()) t_inside.erase(std::next(it).base());
    mInside.fetch_sub(1);
}

void ReportGate::Close(bool ownerHoldsLocks) {
    mClosed.store(true);
    if (ownerHoldsLocks) return;
    const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), this));
    while (mInside.load() > own) {
        hx::threading::SleepEx(0);
        hx::threading::Sleep(1);
    }
}

}  // namespace sl
