/*
 * Sends the local pointer to peers by sampling state that the input-control server holds, and
 * emits pointers received from peers as a signal. The timer, EnableShowOwnMouse and Serialize all
 * lead to Sample, which compares with the last sampled values and passes changes to Send. The
 * showing flag lives in the shared server, so clients of one server influence each other, while
 * the timer and the last values belong to each client.
 */
#include "remote_control/ShowOwnMouseClient.h"

#include "time/LayerTimer.h"
#include "time/Clock.h"

namespace service_layer {

namespace {

using hx::LayerTimer;

// The second handle: equal to the first (all ones) when the flag is set.
zelto::Handle SecondHandle(bool flag) { return flag ? zelto::Handle() : zelto::Handle(0xFFFFFFFFu, 0); }

}  // namespace

// The name peers' logs know the timer by; its line is part of the name.
const char* const ShowOwnMouseClient::kTimerName = "service_layer::ShowOwnMouseClient::EnableShowOwnMouse (Line 82)";

// The last values start as shape 0 at (0, 0), so a first sample that finds exactly these sends
// nothing.
ShowOwnMouseClient::ShowOwnMouseClient(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server)
    : mLastShape(0),
      mLastPosition(0, 0),
      mLastFlag(false),
      mTimerId(LayerTimer::INVALID_HANDLE),
      mServer(server),
      mShowingSetHere(false) {}

// The timer goes before the server reference is dropped, because its callback reads the server.
// The flag is cleared only if this client raised it, so another client's showing survives.
ShowOwnMouseClient::~ShowOwnMouseClient() {
    disconnect_all();
    if (mTimerId != LayerTimer::INVALID_HANDLE)
        LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimerId, GetDomainLock());
    if (mShowingSetHere && mServer) mServer->mShowingOwnMouse.store(false, std::memory_order_release);
    mServer = hx::smart_ptr::Ptr<service::remote_control::InputControlServer>();
    mShowOwnMouseSignal.disconnect_all();
}

// A missing server counts as not showing, which also keeps Sample from dereferencing a null
// pointer.
bool ShowOwnMouseClient::IsShowingOwnMouse() const {
    return mServer && mServer->mShowingOwnMouse.load(std::memory_order_acquire);
}

void ShowOwnMouseClient::EnableShowOwnMouse() {
    if (!mServer) return;
    {
        // Test and registration share one lock, so two simultaneous calls cannot both register a
        // timer. A tick that comes before the flag is set below finds it clear and sends nothing.
        hx::threading::Lock lock(GetDomainLock());
        if (!IsShowingOwnMouse() && mTimerId == LayerTimer::INVALID_HANDLE) {
            LayerTimer* timer = LayerTimer::GetDynamicSingletonPtr();
            // 32 ms in ticks: 2 at the 16 ms tick.
            const int interval = static_cast<int>(32000 / timer->GetTickQs());
            mTimerId = timer->SetTimer(LayerTimer::QUEUE_MIDDLE, 2, &ShowOwnMouseClient::LayerTimerCallback, this,
                                       interval, GetDomainLock(), kTimerName);
        }
    }
    // The exchange yields the previous value, so among clients enabling at the same time just the
    // one that turned false into true records itself as the setter.
    if (!mServer->mShowingOwnMouse.exchange(true, std::memory_order_acq_rel)) mShowingSetHere = true;
    LayerTimerCallback(this, 0);
}

void ShowOwnMouseClient::DisableShowOwnMouse() {
    if (!mServer) return;
    {
        hx::threading::Lock lock(GetDomainLock());
        // A client that shows without a timer of its own skips this block and sends no hiding
        // call.
        if (IsShowingOwnMouse() && mTimerId != LayerTimer::INVALID_HANDLE) {
            // Remembering PV_NONE as the last shape makes the next enabling send the pointer again
            // even if it has not moved, as long as its shape is another one.
            mLastShape = InputEvents::PV_NONE;
            Send(mLastShape, mLastPosition, InputEvents::rfbNone, mLastFlag);
            LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimerId, nullptr);
        }
    }
    mServer->mShowingOwnMouse.store(false, std::memory_order_release);
    mShowingSetHere = false;
}

void ShowOwnMouseClient::LayerTimerCallback(void* client, const unsigned long long&) {
    static_cast<ShowOwnMouseClient*>(client)->Sample();
}

void ShowOwnMouseClient::Sample() {
    if (!IsShowingOwnMouse()) return;
    unsigned char shape = 0;
    hx::Point position;
    bool flag = false;
    {
        // The state is published under the server's write lock.
        hx::threading::ReaderLock read(mServer.get());
        // The call carries the shape in one byte, so just the low eight bits are kept: 0x102 would
        // become 2.
        shape = static_cast<unsigned char>(mServer->mMouseShape & 0xFF);
        position = mServer->mMousePos;
        flag = mServer->mReferenceId != mServer->mMouseEventId;
    }
    // Held over comparison, sending and update, so samples from the timer and from Serialize
    // cannot both send the same change. A change of the flag alone does not trigger a call.
    hx::threading::Lock lock(GetDomainLock());
    if (shape == mLastShape && position == mLastPosition) return;
    Send(shape, position, InputEvents::rfbNone, flag);
    mLastShape = shape;
    mLastPosition = position;
    mLastFlag = flag;
}

// The flag travels as a comparison of two handles: true sends two equal ones, false sends a second
// handle with 0 as its second word. The receiving side recovers it by testing them for equality.
void ShowOwnMouseClient::Send(unsigned char shape, hx::Point position, InputEvents::MODIFIERS modifiers, bool flag) {
    const unsigned long long now = hx::time::time_ms();
    // Dropped (sl_ConnectionClosed) until a snapshot has numbered the call.
    mRcpShowOwnMouse.Call(-1, now, zelto::Handle(), SecondHandle(flag), shape, position, modifiers);
}

void ShowOwnMouseClient::SendMouseEvent(zelto::Handle, InputEvents::MODIFIERS modifiers, hx::Point position,
                                        unsigned char shape, bool flag) {
    // Since the last values are left alone, the next sample is still compared with the previous
    // sample, not with what was sent here.
    hx::threading::Lock lock(GetDomainLock());
    Send(shape, position, modifiers, flag);
}

int ShowOwnMouseClient::Serialize(sl::SerialScatterGather& packet) const {
    // The result returned is that of the base class; the sample that follows cannot alter it. The
    // cast is needed because sampling updates the last values.
    const int result = ShowOwnMouseRMI<ShowOwnMouseClient>::Serialize(packet);
    if (IsShowingOwnMouse()) const_cast<ShowOwnMouseClient*>(this)->Sample();
    return result;
}

void ShowOwnMouseClient::HandleRcpShowOwnMouse(unsigned long long&, zelto::Handle& first, zelto::Handle& second,
                                               unsigned char& shape, hx::Point& position,
                                               InputEvents::MODIFIERS& modifiers) {
    mShowOwnMouseSignal(zelto::Handle(), modifiers, position, shape, first == second);
}

}  // namespace service_layer
