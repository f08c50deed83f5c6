/*
 * Turns activity names into their values and spreads session events over a set of registered logs.
 * Every event method of the proxy hands a small call to Forward, which runs it on each log under
 * the proxy's lock. Adding or removing a log during such a walk is queued and applied when the
 * outermost walk ends, so the set never changes under the iteration.
 */
#include "SessionLoggingBase.h"

namespace al {

SessionLoggingBase::ACTIVITY SessionLoggingBase::ActivityString2Enum(const std::string& text) {
    static const struct {
        const char* name;
        ACTIVITY value;
    } kNames[] = {
        {"START_SHOW", START_SHOW},
        {"STOP_SHOW", STOP_SHOW},
        {"START_REMOTE_CONTROLLED", START_REMOTE_CONTROLLED},
        {"STOP_REMOTE_CONTROLLED", STOP_REMOTE_CONTROLLED},
        {"START_REMOTE_CONTROLLING", START_REMOTE_CONTROLLING},
        {"STOP_REMOTE_CONTROLLING", STOP_REMOTE_CONTROLLING},
        {"ENTERS_SESSION", ENTERS_SESSION},
        {"LEAVES_SESSION", LEAVES_SESSION},
        {"ENTER_SERVICE", ENTER_SERVICE},
        {"ENTER_SUBSERVICE", ENTER_SUBSERVICE},
        {"LEAVE_SERVICE", LEAVE_SERVICE},
        {"LEAVE_SUBSERVICE", LEAVE_SUBSERVICE},
    };
    // The whole text must match, so "start_show" or a name with a trailing space ends as
    // UNKNOWN_ACTIVITY.
    for (const auto& entry : kNames)
        if (text == entry.name) return entry.value;
    return UNKNOWN_ACTIVITY;
}

SessionLoggingProxy::SessionLoggingProxy() : mWalking(0) {}

SessionLoggingProxy::~SessionLoggingProxy() {
    hx::threading::Lock guard(mLock);
    // Forgets the pointers only; the logs themselves are not deleted here.
    mLogs.clear();
}

void SessionLoggingProxy::AddSessionLogger(SessionLoggingBase* log) {
    if (!log) return;
    hx::threading::Lock guard(mLock);
    // Other threads wait for the lock until a walk is over, so a count above zero is seen only by
    // the thread that is walking. That thread already holds mLock, which must therefore allow its
    // holder to lock it again.
    if (mWalking > 0)
        mDeferred.push_back(std::make_pair(log, true));
    else
        mLogs.insert(log);
}

void SessionLoggingProxy::RemoveSessionLogger(SessionLoggingBase* log) {
    hx::threading::Lock guard(mLock);
    // A log removed during a walk stays in the set until the walk ends and may still receive the
    // current event, so it must stay alive until then.
    if (mWalking > 0)
        mDeferred.push_back(std::make_pair(log, false));
    else
        mLogs.erase(log);
}

std::size_t SessionLoggingProxy::GetLoggerCount() {
    hx::threading::Lock guard(mLock);
    // Changes still queued by a running walk are not counted.
    return mLogs.size();
}

void SessionLoggingProxy::ApplyDeferred() {
    std::vector<std::pair<SessionLoggingBase*, bool>> changes;
    // The queue is emptied by the swap, then replayed in the order of the requests: adding and
    // then removing the same log leaves it out.
    changes.swap(mDeferred);
    for (const auto& change : changes) {
        if (change.second)
            mLogs.insert(change.first);
        else
            mLogs.erase(change.first);
    }
}

template <class Call>
void SessionLoggingProxy::Forward(Call&& call) {
    hx::threading::Lock guard(mLock);
    ++mWalking;
    for (SessionLoggingBase* log : mLogs) call(log);
    // An event raised from inside a log nests: the count goes to 2 and back to 1, and the queue
    // waits, because the outer loop still holds an iterator into mLogs.
    if (--mWalking == 0) ApplyDeferred();
}

void SessionLoggingProxy::StartSessionLog(const char* text, const zelto::UserInformation& user) {
    Forward([&](SessionLoggingBase* log) { log->StartSessionLog(text, user); });
}

void SessionLoggingProxy::AddSentFileTransfer(const char* text, const char* text2, const hx::io::Path& file,
                                              std::uint32_t value, std::int32_t number, hx::ErrorID result) {
    Forward([&](SessionLoggingBase* log) { log->AddSentFileTransfer(text, text2, file, value, number, result); });
}

void SessionLoggingProxy::AddRecFileTransfer(const char* text, const char* text2, const hx::io::Path& file,
                                             std::uint32_t value, std::int32_t number, hx::ErrorID result) {
    Forward([&](SessionLoggingBase* log) { log->AddRecFileTransfer(text, text2, file, value, number, result); });
}

void SessionLoggingProxy::AddUserActivity(const zelto::UserInformation& user, std::int32_t time, ACTIVITY activity) {
    Forward([&](SessionLoggingBase* log) { log->AddUserActivity(user, time, activity); });
}

void SessionLoggingProxy::AddXmlInput(const std::string& xml) {
    Forward([&](SessionLoggingBase* log) { log->AddXmlInput(xml); });
}

void SessionLoggingProxy::AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, std::int32_t a,
                                           std::int32_t b, std::int32_t c, std::uint32_t d, const std::string& text) {
    Forward([&](SessionLoggingBase* log) { log->AddRecordedMovie(movie, page, a, b, c, d, text); });
}

void SessionLoggingProxy::AddSessionDescription(const std::string& title, const std::string& comment,
                                                std::int32_t number) {
    Forward([&](SessionLoggingBase* log) { log->AddSessionDescription(title, comment, number); });
}

hx::ErrorID SessionLoggingProxy::StopSessionLog(std::uint32_t a, std::uint32_t b) {
    hx::ErrorID result = hx::NoError;
    Forward([&](SessionLoggingBase* log) {
        const hx::ErrorID own = log->StopSessionLog(a, b);
        // A later success does not clear an earlier failure: results 0, 5, 0 give 5, while 5, 7
        // give 7.
        if (own != hx::NoError) result = own;
    });
    return result;
}

}  // namespace al
