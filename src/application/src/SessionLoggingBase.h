#pragma once
// al::SessionLoggingBase: a log of the events of a session worth keeping
// beside its pictures: the log's start and end, users and what they do,
// file transfers, XML input, recorded movies and the session description.
// al::SessionLoggingProxy forwards every event to any number of logs.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "io/Path.h"
#include "threading/Lockable.h"
#include "conference_types/UserInformation.h"

namespace al {

class SessionLoggingBase {
public:
    enum ACTIVITY : int {
        START_SHOW = 0,                // the user starts showing his desktop
        STOP_SHOW = 1,                 // the user stops showing it
        START_REMOTE_CONTROLLED = 2,   // a partner starts controlling the user's desktop
        STOP_REMOTE_CONTROLLED = 3,    // that control ends
        START_REMOTE_CONTROLLING = 4,  // the user starts controlling a partner's desktop
        STOP_REMOTE_CONTROLLING = 5,   // that control ends
        ENTERS_SESSION = 6,            // the user enters the session
        LEAVES_SESSION = 7,            // the user leaves the session
        UNNAMED_ACTIVITY = 8,          // never produced from a name
        ENTER_SERVICE = 9,             // the user enters a service of the session
        ENTER_SUBSERVICE = 10,         // the user enters a sub-service
        LEAVE_SERVICE = 11,            // the user leaves a service
        LEAVE_SUBSERVICE = 12,         // the user leaves a sub-service
        UNKNOWN_ACTIVITY = 13          // any text without a name above
    };

    SessionLoggingBase() {}
    virtual ~SessionLoggingBase() {}
    SessionLoggingBase(const SessionLoggingBase&) = delete;
    SessionLoggingBase& operator=(const SessionLoggingBase&) = delete;

    virtual void StartSessionLog(const char* text, const zelto::UserInformation& user) = 0;
    virtual void AddSentFileTransfer(const char* text, const char* text2, const hx::io::Path& file, std::uint32_t value,
                                     std::int32_t number, hx::ErrorID result) = 0;
    virtual void AddRecFileTransfer(const char* text, const char* text2, const hx::io::Path& file, std::uint32_t value,
                                    std::int32_t number, hx::ErrorID result) = 0;
    virtual void AddUserActivity(const zelto::UserInformation& user, std::int32_t time, ACTIVITY activity) = 0;
    virtual void AddXmlInput(const std::string& xml) = 0;
    virtual void AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, std::int32_t a, std::int32_t b,
                                  std::int32_t c, std::uint32_t d, const std::string& text) = 0;
    virtual void AddSessionDescription(const std::string& title, const std::string& comment, std::int32_t number) = 0;
    virtual hx::ErrorID StopSessionLog(std::uint32_t a, std::uint32_t b) = 0;

    // The activity named text exactly (case-sensitive); UNKNOWN_ACTIVITY otherwise.
    static ACTIVITY ActivityString2Enum(const std::string& text);

protected:
    hx::threading::Lockable mLock;
};

// Forwards every event to the registered logs in ascending order of their
// addresses, under its lock; does not own them. A log that adds or removes a
// log while the proxy forwards on the same thread changes the set once that
// walk has ended.
class SessionLoggingProxy : public SessionLoggingBase {
public:
    SessionLoggingProxy();
    ~SessionLoggingProxy() override;

    // Registers log (once, however often it is added).
    void AddSessionLogger(SessionLoggingBase* log);
    // Unregisters log; an unknown log changes nothing.
    void RemoveSessionLogger(SessionLoggingBase* log);
    std::size_t GetLoggerCount();

    void StartSessionLog(const char* text, const zelto::UserInformation& user) override;
    void AddSentFileTransfer(const char* text, const char* text2, const hx::io::Path& file, std::uint32_t value,
                             std::int32_t number, hx::ErrorID result) override;
    void AddRecFileTransfer(const char* text, const char* text2, const hx::io::Path& file, std::uint32_t value,
                            std::int32_t number, hx::ErrorID result) override;
    void AddUserActivity(const zelto::UserInformation& user, std::int32_t time, ACTIVITY activity) override;
    void AddXmlInput(const std::string& xml) override;
    void AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, std::int32_t a, std::int32_t b,
                          std::int32_t c, std::uint32_t d, const std::string& text) override;
    void AddSessionDescription(const std::string& title, const std::string& comment, std::int32_t number) override;
    // The last non-zero result of the logs in set order, or 0.
    hx::ErrorID StopSessionLog(std::uint32_t a, std::uint32_t b) override;

private:
    struct ByAddress {
        bool operator()(const SessionLoggingBase* a, const SessionLoggingBase* b) const {
            return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        }
    };
    // Calls call(log) for every log, holding the lock; set changes asked for
    // meanwhile are applied when the outermost walk ends.
    template <class Call>
    void Forward(Call&& call);
    void ApplyDeferred();

    std::set<SessionLoggingBase*, ByAddress> mLogs;
    int mWalking;
    std::vector<std::pair<SessionLoggingBase*, bool>> mDeferred;  // (log, add)
};

}  // namespace al
