#pragma once
// al::SessionLoggingSwf: the session log of a recording. It keeps every
// user's record with activity bits (0x1 shows his desktop, 0x2 is
// controlled, 0x4 controls, 0x80 in the session, 0x100 has left) and the
// session comment, and writes them into the movie as recording commands:
// at an ordinary frame end what changed, at a key frame everything again.
//   <call ref="{ref}" foo="SetUserState"><arg string="{name}"/><arg int="{number}"/><arg int="0x{bits}"/></call>
//   <call ref="{ref}" foo="ResetUsers"></call>
//   <call ref="{ref}" foo="SessionComment"><arg string="{comment}"/></call>
// Names and the comment are made XML-safe.
//
// Its data are guarded by its own recursive lock (GetDomainLock), always
// taken after the movie's lock: the frame handler runs with the movie's lock
// held. Slots are connected and disconnected with that lock released, since
// a disconnect waits for an emission under way.

#include <set>
#include <string>

#include "SessionLoggingBase.h"
#include "delegate/SignalObserver.h"
#include "smart_ptr.h"
#include "swf/SWF_Movie.h"

namespace al {

class SessionLoggingSwf : public SessionLoggingBase,
                          public hx::smart_ptr::Obj,
                          public hx::delegate::comfort::CallBack {
public:
    struct UserInfo : public hx::smart_ptr::Obj {
        UserInfo(const zelto::UserInformation& user, std::uint32_t activity) : mUser(user), mActivity(activity) {}
        ~UserInfo() override {}
        zelto::UserInformation mUser;
        std::uint32_t mActivity;

        // By handle: first word, then second, both unsigned.
        struct Sort4Handle {
            bool operator()(const hx::smart_ptr::Ptr<UserInfo>& a, const hx::smart_ptr::Ptr<UserInfo>& b) const {
                return a->mUser.mUserHandle < b->mUser.mUserHandle;
            }
        };
    };
    typedef std::set<hx::smart_ptr::Ptr<UserInfo>, UserInfo::Sort4Handle> UserSet;
    enum State { Idle, Recording, Paused };

    explicit SessionLoggingSwf(const std::string& domainName);
    ~SessionLoggingSwf() override;

    // Idle: keeps movie and listens to its frame ends (0); otherwise sl_WrongState.
    hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<service_layer::SWF_Movie>& movie);
    hx::ErrorID PauseRecording(bool pause);
    // Recording or Paused: stops listening and drops the movie (0); Idle: sl_WrongState.
    hx::ErrorID StopRecording();
    void SetMovie(const hx::smart_ptr::Ptr<service_layer::SWF_Movie>& movie);
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> GetMovie();
    hx::threading::Lockable& GetDomainLock() { return SessionLoggingBase::mLock; }
    State GetState();

    void MergeCollectedActivities();
    void EncodeSetComment(const std::string& ref, const std::string& comment);
    void EncodeSetUsers(const std::string& ref, const UserSet& users);
    void EncodeResetUsers(const std::string& ref);
    void OnEndFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);

    void StartSessionLog(const char* text, const zelto::UserInformation& user) override;
    void AddSentFileTransfer(const char*, const char*, const hx::io::Path&, std::uint32_t, std::int32_t,
                             hx::ErrorID) override {}
    void AddRecFileTransfer(const char*, const char*, const hx::io::Path&, std::uint32_t, std::int32_t,
                            hx::ErrorID) override {}
    void AddUserActivity(const zelto::UserInformation& user, std::int32_t time, ACTIVITY activity) override;
    void AddXmlInput(const std::string&) override {}
    void AddRecordedMovie(const hx::io::Path&, const hx::io::Path&, std::int32_t, std::int32_t, std::int32_t,
                          std::uint32_t, const std::string&) override {}
    void AddSessionDescription(const std::string& title, const std::string& comment, std::int32_t number) override;
    hx::ErrorID StopSessionLog(std::uint32_t, std::uint32_t) override { return hx::NoError; }

    // The mask of an activity: single-bit masks are OR-ed in, others AND-ed.
    static std::uint32_t MaskOf(ACTIVITY activity);

private:
    void Connect(service_layer::SWF_Movie& movie);
    void Disconnect(service_layer::SWF_Movie& movie);

    UserSet mWrittenUsers;
    UserSet mCollected;
    std::string mWrittenComment;
    std::string mComment;
    std::string mTitle;
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> mMovie;
    State mState;
    std::string mDomainName;
};

}  // namespace al
