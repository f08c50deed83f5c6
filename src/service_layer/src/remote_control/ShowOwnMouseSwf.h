#pragma once
// service_layer::ShowOwnMouseSwf: records the shared pointer into a
// recording movie. It is a receiving end of the shared-pointer channel
// (registered under the same class name, so a ShowOwnMouseClient or a
// session connection delivers its calls to it), keeps the latest position
// and shape, and at each frame end writes what changed:
//
//   <call ref="{name}" foo="SetMousePos"><arg int="{x}"/><arg int="{y}"/></call>
//   <call ref="{name}" foo="SetMouseShape"><arg string="{PV_...}"/></call>
//
// A key frame writes both (position first), an ordinary frame only what
// differs from the last written values (shape first). Shapes without a name
// (16 and above) are written PV_NONE. Modifiers and the equal-handles flag
// are kept but not recorded.
//
// States: stopped (0), recording (1, frame slot connected), pausing (2,
// slot disconnected, calls still update the values). While recording or
// pausing the domain lock is the movie's lock, so a received call and the
// writing of a frame never overlap.

#include <atomic>
#include <cstdint>
#include <string>

#include "remote_control/RemoteControlPeers.h"
#include "smart_ptr.h"
#include "swf/SWF_Movie.h"

namespace service_layer {

class ShowOwnMouseSwf : public ShowOwnMouseRMI<ShowOwnMouseSwf> {
public:
    typedef hx::smart_ptr::Ptr<SWF_Movie> MoviePtr;
    enum State : std::int32_t { STOPPED = 0, RECORDING = 1, PAUSING = 2 };

    ShowOwnMouseSwf();
    explicit ShowOwnMouseSwf(const std::string& name);
    ~ShowOwnMouseSwf() override;

    // Stopped: records into movie (not null) from its next frame end on;
    // otherwise sl_WrongState.
    hx::ErrorID StartRecording(const MoviePtr& movie);
    // Recording or pausing: ends the recording and drops the movie;
    // otherwise sl_WrongState. The kept values stay.
    hx::ErrorID StopRecording();
    // Pauses (true) or resumes (false); sl_WrongState when stopped, NoError
    // when already in the asked state.
    hx::ErrorID PauseRecording(bool pause);

    SWF_Movie* GetMovie() { return mMovie.get(); }
    const SWF_Movie* GetMovie() const { return mMovie.get(); }
    // Replaces the movie reference without touching state or connection.
    void SetMovie(const MoviePtr& movie);
    State GetState() const { return static_cast<State>(mState.load()); }

    // The movie's lock while recording or pausing, the domain's own otherwise.
    hx::threading::Lockable* GetDomainLock() const override;
    // Delivers a received packet under the domain lock that holds when the
    // lock is taken (the lock changes at start and stop).
    void WriteEvent(PacketPtr& packet) override;
    // The recording name, the ref of every command.
    const std::string& GetName() const override { return mName; }

    // Keeps shape and position (and whether both handles are equal); writes nothing.
    void HandleRcpShowOwnMouse(unsigned long long& time, zelto::Handle& first, zelto::Handle& second,
                               unsigned char& shape, hx::Point& position, InputEvents::MODIFIERS& modifiers) override;
    // The movie's end-frame slot: the differences, or everything on a key frame.
    void OnEndFrame(SWF_Movie* movie, SWF_Movie::MovieEventType type);

    void EncodeSetMousePos(const std::string& name, hx::Point position);
    void EncodeSetMouseShape(const std::string& name, unsigned char shape);
    // "SetModifiers" with the bits in hexadecimal; nothing records modifiers.
    void EncodeMouseClick(const std::string& name, InputEvents::MODIFIERS modifiers);

    // The name of a shape value; PV_NONE for values without one.
    static const std::string& ShapeName(unsigned char shape);

    // Guarded by the domain lock.
    unsigned char mShape;
    unsigned char mLastRecordedShape;
    hx::Point mPosition;
    hx::Point mLastRecordedPosition;
    bool mEqualHandles;
    bool mLastRecordedEqualHandles;

private:
    void Connect();
    void Disconnect(SWF_Movie& movie);

    MoviePtr mMovie;
    std::atomic<std::int32_t> mState;
    // The lock GetDomainLock answers; switched under the lock it replaces.
    std::atomic<hx::threading::Lockable*> mDomainLock;
    std::string mName;
};

}  // namespace service_layer
