/*
 * Turns received pointer calls into movie commands in two steps: HandleRcpShowOwnMouse just stores
 * the newest values, and OnEndFrame later writes them. StartRecording and StopRecording connect
 * and disconnect the frame slot and swap the domain lock between the domain's own and the movie's.
 * Code that takes this lock must therefore allow for it being replaced while it waits, as
 * WriteEvent does.
 */
#include "remote_control/ShowOwnMouseSwf.h"

#include "swf/RecordingCommand.h"

namespace service_layer {

ShowOwnMouseSwf::ShowOwnMouseSwf() : ShowOwnMouseSwf(std::string()) {}

ShowOwnMouseSwf::ShowOwnMouseSwf(const std::string& name)
    : mShape(InputEvents::PV_NONE),
      mLastRecordedShape(InputEvents::PV_NONE),
      mPosition(0, 0),
      mLastRecordedPosition(0, 0),
      mEqualHandles(false),
      mLastRecordedEqualHandles(false),
      mState(STOPPED),
      mDomainLock(sl::SerialDomain::GetDomainLock()),
      mName(name) {}

ShowOwnMouseSwf::~ShowOwnMouseSwf() { disconnect_all(); }

// The answer may be outdated as soon as it is returned; it is certain only once that lock is held
// and a second call gives the same one.
hx::threading::Lockable* ShowOwnMouseSwf::GetDomainLock() const { return mDomainLock.load(); }

void ShowOwnMouseSwf::WriteEvent(PacketPtr& packet) {
    // A thread may wait on the domain's own lock while StartRecording switches to the movie's.
    // Once it gets the old lock the comparison fails, the guard is released and the loop tries the
    // new one. When the two match, the lock cannot be switched during delivery, because a switch
    // needs the lock being replaced.
    for (;;) {
        hx::threading::Lockable* lock = GetDomainLock();
        hx::threading::Lock guard(lock);
        if (lock == GetDomainLock()) {
            sl::SerialDomain::WriteEvent(packet);
            return;
        }
    }
}

void ShowOwnMouseSwf::Connect() { mMovie->mEndFrameSignal.connect(this, &ShowOwnMouseSwf::OnEndFrame); }

void ShowOwnMouseSwf::Disconnect(SWF_Movie& movie) {
    movie.mEndFrameSignal.disconnect(this, &ShowOwnMouseSwf::OnEndFrame);
}

hx::ErrorID ShowOwnMouseSwf::StartRecording(const MoviePtr& movie) {
    if (!movie) return hx::hx_WrongParameter;
    {
        // Under the own lock: no received call is being handled while the
        // domain lock becomes the movie's.
        hx::threading::Lock guard(sl::SerialDomain::GetDomainLock());
        // Tested under the lock, so of two simultaneous starts the second sees RECORDING and fails
        // without replacing the movie.
        if (mState.load() != STOPPED) return hx::sl_WrongState;
        mMovie = movie;
        mState.store(RECORDING);
        mDomainLock.store(&movie->GetLock());
    }
    Connect();
    return hx::NoError;
}

hx::ErrorID ShowOwnMouseSwf::StopRecording() {
    const std::int32_t was = mState.load();
    if (was == STOPPED) return hx::sl_WrongState;
    // This copy keeps the movie, and with it the lock held below, alive after mMovie is reset. The
    // guard is declared later and so unlocks before the copy is released.
    MoviePtr movie = mMovie;
    // Outside the movie's lock: disconnecting waits for a frame under way.
    if (was == RECORDING) Disconnect(*movie);
    hx::threading::Lock movieGuard(movie->GetLock());
    // State, lock and movie change together under the movie's lock, so a call waiting in
    // WriteEvent sees the new lock and retries with it.
    mState.store(STOPPED);
    mDomainLock.store(sl::SerialDomain::GetDomainLock());
    mMovie.reset();
    return hx::NoError;
}

hx::ErrorID ShowOwnMouseSwf::PauseRecording(bool pause) {
    const std::int32_t was = mState.load();
    if (was == STOPPED) return hx::sl_WrongState;
    // True when nothing has to change: resuming while RECORDING compares false with false and
    // returns, so the slot is not connected twice.
    if ((was == PAUSING) == pause) return hx::NoError;
    if (pause) {
        mState.store(PAUSING);
        Disconnect(*mMovie);
    } else {
        mState.store(RECORDING);
        Connect();
    }
    return hx::NoError;
}

void ShowOwnMouseSwf::SetMovie(const MoviePtr& movie) {
    hx::threading::Lock guard(GetDomainLock());
    mMovie = movie;
}

void ShowOwnMouseSwf::HandleRcpShowOwnMouse(unsigned long long&, zelto::Handle& first, zelto::Handle& second,
                                            unsigned char& shape, hx::Point& position, InputEvents::MODIFIERS&) {
    // Later calls overwrite earlier ones, so several moves within one frame are recorded as the
    // last position alone.
    mShape = shape;
    mPosition = position;
    mEqualHandles = first == second;
}

void ShowOwnMouseSwf::OnEndFrame(SWF_Movie*, SWF_Movie::MovieEventType type) {
    const std::string& name = GetName();
    // A key frame is written without comparison, so it stands on its own and does not depend on
    // commands in earlier frames.
    if (type == SWF_Movie::END_KEY_FRAME) {
        EncodeSetMousePos(name, mPosition);
        EncodeSetMouseShape(name, mShape);
        mLastRecordedShape = mShape;
        mLastRecordedPosition = mPosition;
        mLastRecordedEqualHandles = mEqualHandles;
        return;
    }
    // Shape and position are compared separately: a move from (10, 5) to (12, 5) with the same
    // shape writes one SetMousePos and no SetMouseShape.
    if (mShape != mLastRecordedShape) {
        EncodeSetMouseShape(name, mShape);
        mLastRecordedShape = mShape;
    }
    if (mPosition.x != mLastRecordedPosition.x || mPosition.y != mLastRecordedPosition.y) {
        EncodeSetMousePos(name, mPosition);
        mLastRecordedPosition = mPosition;
    }
}

const std::string& ShowOwnMouseSwf::ShapeName(unsigned char shape) {
    const InputEvents::NameTable& names = InputEvents::MOUSE_SHAPE_NAME2String;
    auto found = names.find(shape);
    // The fallback relies on the table holding PV_NONE, since the result is dereferenced without
    // another test.
    if (found == names.end()) found = names.find(InputEvents::PV_NONE);
    return found->second;
}

void ShowOwnMouseSwf::EncodeSetMousePos(const std::string& name, hx::Point position) {
    swf::RecordingCommand(name, "SetMousePos").Int(position.x).Int(position.y).AddTo(mMovie.get());
}

void ShowOwnMouseSwf::EncodeSetMouseShape(const std::string& name, unsigned char shape) {
    swf::RecordingCommand(name, "SetMouseShape").String(ShapeName(shape)).AddTo(mMovie.get());
}

void ShowOwnMouseSwf::EncodeMouseClick(const std::string& name, InputEvents::MODIFIERS modifiers) {
    swf::RecordingCommand(name, "SetModifiers").HexInt(modifiers).AddTo(mMovie.get());
}

}  // namespace service_layer
