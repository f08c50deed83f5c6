/*
 * Writes the users' states and the session comment into a movie as recording commands. Events only
 * update collected state under the lock; the commands are encoded in OnEndFrame, which the movie's
 * end-frame signal calls while recording is on. A key frame gets the full state, other frames only
 * what has changed. Starting, pausing and stopping change the state under the lock and then
 * connect or disconnect that signal outside it.
 */
#include "SessionLoggingSwf.h"

#include "swf/RecordingCommand.h"

namespace al {

using hx::smart_ptr::Ptr;
using service_layer::SWF_Movie;

SessionLoggingSwf::SessionLoggingSwf(const std::string& domainName) : mState(Idle), mDomainName(domainName) {}

SessionLoggingSwf::~SessionLoggingSwf() { disconnect_all(); }

// An activity that starts something gives a single bit to set, and its counterpart gives the
// complement, a mask that clears just that bit. AddUserActivity tells the two kinds apart by their
// form, so a new set mask must have exactly one bit.
std::uint32_t SessionLoggingSwf::MaskOf(ACTIVITY activity) {
    switch (activity) {
        case START_SHOW: return 0x1;
        case STOP_SHOW: return ~0x1u;
        case START_REMOTE_CONTROLLED: return 0x2;
        case STOP_REMOTE_CONTROLLED: return ~0x2u;
        case START_REMOTE_CONTROLLING: return 0x4;
        case STOP_REMOTE_CONTROLLING: return ~0x4u;
        case ENTERS_SESSION: return 0x80;
        case LEAVES_SESSION: return 0x100;
        default: return 0xFFFFFFFFu;  // no bit of its own: the user is reported, bits unchanged
    }
}

void SessionLoggingSwf::Connect(SWF_Movie& movie) { movie.mEndFrameSignal.connect(this, &SessionLoggingSwf::OnEndFrame); }

void SessionLoggingSwf::Disconnect(SWF_Movie& movie) {
    movie.mEndFrameSignal.disconnect(this, &SessionLoggingSwf::OnEndFrame);
}

SessionLoggingSwf::State SessionLoggingSwf::GetState() {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    return mState;
}

hx::ErrorID SessionLoggingSwf::StartRecording(const Ptr<SWF_Movie>& movie) {
    {
        hx::threading::Lock guard(SessionLoggingBase::mLock);
        // Starting while recording or paused is refused, which also keeps the slot from being
        // connected a second time.
        if (mState != Idle || !movie) return hx::sl_WrongState;
        mMovie = movie;
        mState = Recording;
    }
    Connect(*movie);
    return hx::NoError;
}

hx::ErrorID SessionLoggingSwf::PauseRecording(bool pause) {
    Ptr<SWF_Movie> movie;
    {
        hx::threading::Lock guard(SessionLoggingBase::mLock);
        if (mState == Idle) return hx::sl_WrongState;
        // Asking for the state already in force succeeds without touching the signal. When
        // recording, pause false compares false with false and returns here.
        if ((mState == Paused) == pause) return hx::NoError;
        mState = pause ? Paused : Recording;
        movie = mMovie;
    }
    if (pause)
        Disconnect(*movie);
    else
        Connect(*movie);
    return hx::NoError;
}

hx::ErrorID SessionLoggingSwf::StopRecording() {
    Ptr<SWF_Movie> movie;
    State was;
    {
        hx::threading::Lock guard(SessionLoggingBase::mLock);
        if (mState == Idle) return hx::sl_WrongState;
        was = mState;
        mState = Idle;
        // The local reference keeps the movie usable for Disconnect after mMovie has been cleared
        // and the lock released.
        movie = mMovie;
        mMovie = Ptr<SWF_Movie>();
    }
    // A paused recording has already been disconnected by PauseRecording.
    if (was == Recording) Disconnect(*movie);
    return hx::NoError;
}

void SessionLoggingSwf::SetMovie(const Ptr<SWF_Movie>& movie) {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    // Changes the movie the commands are encoded into, but neither the recording state nor any
    // signal connection.
    mMovie = movie;
}

Ptr<SWF_Movie> SessionLoggingSwf::GetMovie() {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    return mMovie;
}

void SessionLoggingSwf::StartSessionLog(const char*, const zelto::UserInformation& user) {
    AddUserActivity(user, 0, ENTERS_SESSION);
}

void SessionLoggingSwf::AddUserActivity(const zelto::UserInformation& user, std::int32_t, ACTIVITY activity) {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    // A fresh entry serves as the search key and becomes the new report, so the entry in
    // mWrittenUsers stays as written until the next merge.
    Ptr<UserInfo> entry(new UserInfo(user, 0));
    UserSet::iterator written = mWrittenUsers.find(entry);
    UserSet::iterator collected = mCollected.find(entry);
    // The newest state counts: a report collected in this frame over the
    // state written before, so two reports in one frame both take effect.
    if (collected != mCollected.end())
        entry->mActivity = (*collected)->mActivity;
    else if (written != mWrittenUsers.end())
        entry->mActivity = (*written)->mActivity;
    const std::uint32_t mask = MaskOf(activity);
    // The test is true for a mask with one bit: 0x2 & 0x1 is 0, so the bit is set. The mask ~0x2
    // keeps many bits after the test and is used to clear. A user at 0x80 who starts showing goes
    // to 0x81, and back to 0x80 on stopping.
    if ((mask & (mask - 1)) == 0)
        entry->mActivity |= mask;
    else
        entry->mActivity &= mask;
    // Inserting into a set leaves an equal element in place, so the older report has to go first.
    if (collected != mCollected.end()) mCollected.erase(collected);
    mCollected.insert(entry);
}

void SessionLoggingSwf::AddSessionDescription(const std::string& title, const std::string& comment, std::int32_t) {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    // Nothing is encoded here; OnEndFrame picks the comment up, so of two descriptions within one
    // frame only the later comment is written.
    mTitle = title;
    mComment = comment;
}

// Makes the collected reports the written state, replacing the older entry of the same user. The
// caller must hold the lock.
void SessionLoggingSwf::MergeCollectedActivities() {
    for (const Ptr<UserInfo>& entry : mCollected) {
        mWrittenUsers.erase(entry);
        mWrittenUsers.insert(entry);
    }
    mCollected.clear();
}

void SessionLoggingSwf::EncodeSetComment(const std::string& ref, const std::string& comment) {
    swf::RecordingCommand(ref, "SessionComment").String(comment).AddTo(mMovie.get());
}

// Each command carries the user's complete activity bits, not the change, so it can be applied
// without knowing earlier ones.
void SessionLoggingSwf::EncodeSetUsers(const std::string& ref, const UserSet& users) {
    if (!mMovie) return;
    for (const Ptr<UserInfo>& entry : users)
        swf::RecordingCommand(ref, "SetUserState")
            .String(entry->mUser.mUserName)
            .Int(static_cast<std::uint32_t>(entry->mUser.mUserNumber))
            .HexInt(entry->mActivity)
            .AddTo(mMovie.get());
}

void SessionLoggingSwf::EncodeResetUsers(const std::string& ref) {
    swf::RecordingCommand(ref, "ResetUsers").AddTo(mMovie.get());
}

void SessionLoggingSwf::OnEndFrame(SWF_Movie*, SWF_Movie::MovieEventType type) {
    hx::threading::Lock guard(SessionLoggingBase::mLock);
    if (type == SWF_Movie::END_KEY_FRAME) {
        // Merging first puts this frame's reports into mWrittenUsers, so the reset is followed by
        // every known user with the newest state.
        MergeCollectedActivities();
        EncodeResetUsers(mDomainName);
        EncodeSetUsers(mDomainName, mWrittenUsers);
        EncodeSetComment(mDomainName, mComment);
        return;
    }
    if (!mCollected.empty()) {
        // Encoding comes before the merge, because the merge empties mCollected.
        EncodeSetUsers(mDomainName, mCollected);
        MergeCollectedActivities();
    }
    // Between key frames the comment is written only when it differs from the one last noted here.
    if (mComment != mWrittenComment) {
        EncodeSetComment(mDomainName, mComment);
        mWrittenComment = mComment;
    }
}

}  // namespace al
