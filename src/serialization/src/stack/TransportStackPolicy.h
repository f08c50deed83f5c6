#pragma once
// The layer contract of a transport stack.
//
// A stack is one object over a chain of layers fixed at compile time. Every
// layer is a class template over the layer below and derives from
// sl::TransportStackPolicy over that lower layer; the policy derives from the
// lower layer and adds the state record of the layer that derives from it
// (a "level"). The bottom transport derives from the policy over
// sl::TransportStackPolicyTerminator. Layers talk without virtual calls:
//
// - downward, by calling an operation of the lower layer by name
//   (ConnectCallBacks, Connect, Listen, Accept, Close, Write, Read,
//   GetScheduledBytes, getReadyReadBytes, Enumerate, Describe, Detach); an
//   operation a layer does not define falls through to the next layer below
//   that defines it;
// - upward, through eight (function, context) pairs that each layer hands
//   to the layer below with ConnectCallBacks: for each event it handles its
//   own static handler with itself as context, for the others the upper
//   pair unchanged.
//
//     template <class Lower>
//     class FramingLayer : public sl::TransportStackPolicy<Lower, false, false> {
//         typedef sl::TransportStackPolicy<Lower, false, false> Level;
//     public:
//         hx::ErrorID Connect(const sl::CONNECTION_SETTINGS& s) { return Level::StateRuleConnect(s); }
//         hx::ErrorID Close(hx::ErrorID reason) { return Level::StateRuleClose(reason); }
//         void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) {
//             mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS);
//             sl::LayerCallBacks down = mUpper;
//             down.mReadFinished = {&FramingLayer::OnReadFinish, this};
//             down.HandTo(static_cast<Lower&>(*this));
//         }
//     private:
//         static void OnReadFinish(hx::ErrorID e, sl::SerialScatterGatherPtr& p, void* self);
//         sl::LayerCallBacks mUpper;
//     };
//     typedef sl::BottomStack<FramingLayer<sl::TcpIpDirectLayer_w_Select>> FramedTcpStack;
//
// Read rule: Read(n, packet, done) asks for exactly n bytes. Result 0 with
// *done set: the bytes are already appended to packet and no callback
// follows. Result 0 with *done clear (or done null): exactly one read-finished
// callback brings a packet of n bytes, possibly before Read returns. A 0-byte
// request gives an empty packet. Any other result is a failure code.
//
// State rule: every change first keeps the old state as the previous state
// (SetLevelState). Connect/Listen/Accept move the level to CONNECTING,
// LISTENING, CONNECTING, call the lower layer and go back to CLOSED on a
// failure, returning the code unchanged; Close acts only when the level is
// neither CLOSED nor CLOSING (then CLOSING and the lower Close); a closed
// callback from below ends in CLOSED, and a layer that was still connecting
// reports it upward as a failed connect whose code is never 0
// (EndsAConnect, ConnectFailureReason). StateRuleConnect, StateRuleListen,
// StateRuleAccept and StateRuleClose are these operations for a layer that
// keeps no further state in them.
//
// Detach: a synchronous downward operation that the stack calls before its
// fields go; the bottom transport stops every report to the chain. A layer
// with a timer or a thread of its own defines it, stops them, then calls the
// lower layer's.
//
// Locks: each level points at the stack's three locks; where one thread
// holds several of them it takes them in the order control, write, state.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "stack/SerialScatterGather.h"
#include "threading/Lockable.h"

namespace sl {

class ClassVersionList;
class CONNECTION_SETTINGS;

// State of a stack and of each of its levels.
enum State : std::int32_t {
    CLOSED = 0,
    LISTENING = 1,
    ACCEPTING = 2,
    CONNECTING = 3,
    CONNECTED = 4,
    CLOSING = 5
};

// "CLOSED" ... "CLOSING", or "unknown State id (<n>)".
std::ostream& operator<<(std::ostream& os, State state);

// Names one connection accepted by a listening bottom transport. A default
// handle takes the next number of a process-wide counter (the first is 1).
class AcceptHandle {
public:
    AcceptHandle();
    explicit AcceptHandle(std::uint32_t value) : mHandle(value) {}
    std::uint32_t Value() const { return mHandle; }
    bool operator==(const AcceptHandle& o) const { return mHandle == o.mHandle; }
    bool operator!=(const AcceptHandle& o) const { return mHandle != o.mHandle; }
    bool operator<(const AcceptHandle& o) const { return mHandle < o.mHandle; }

    // Stands for no connection.
    static const AcceptHandle m_invalidHandle;

private:
    std::uint32_t mHandle;
};

// The code with which a layer reports upward that a connect ended by a
// close from below: never 0, so no layer above takes a dead connection for
// an established one.
inline hx::ErrorID ConnectFailureReason(hx::ErrorID closeReason) {
    return closeReason != hx::NoError ? closeReason : hx::sl_ConnectionClosed;
}

// One of the three stack locks: a recursive lock that knows its rank (0
// control, 1 write, 2 state) and the stack it belongs to. While the order
// check is on, taking a lock of a stack while the thread already holds a
// higher-ranked lock of the same stack (and not this one) is counted as a
// violation and logged. Guards: StackGuard.
class StackLock : public hx::threading::Lockable {
public:
    enum Rank { CONTROL = 0, WRITE = 1, STATE = 2 };

    // The write lock is held across the chain's Write (a deflate, a socket
    // send) and writer threads meet on it packet after packet: its waiters
    // sleep at once (Lockable::Waiting::Sleep), leaving the holder to write
    // its run. The other two spin a little first.
    StackLock(const void* stack, Rank rank)
        : Lockable(rank == WRITE ? Waiting::Sleep : Waiting::SpinThenSleep), mRank(rank), mStack(stack) {}

    // With the check off (the default) a stack lock is its Lockable: locks
    // are neither noted nor looked up.
    void acquire_write() const {
        if (OrderCheckEnabled())
            acquireChecked();
        else
            Lockable::acquire_write();
    }
    bool tryacquire_write() const;
    void release() const {
        // A lock noted while the check was on is still taken off the list.
        if (sAnyNoted.load(std::memory_order_relaxed))
            releaseNoted();
        else
            Lockable::release();
    }

    Rank GetRank() const { return mRank; }

    // Switches the check on or off for the whole process (off by default;
    // the stack tests switch it on).
    static void EnableOrderCheck(bool on);
    static bool OrderCheckEnabled() { return sOrderCheck.load(std::memory_order_acquire); }
    // Violations seen since the start of the process.
    static long OrderViolations();

private:
    void acquireChecked() const;
    void releaseNoted() const;
    void noteAcquired() const;
    void checkOrder() const;

    static inline std::atomic<bool> sOrderCheck{false};
    // Set by the first lock ever noted: until then no thread's held-lock
    // list holds one, and a release need not look (the list is a
    // thread-local object whose every use checks that it has been made). A
    // thread reads its own store, all a release needs.
    static inline std::atomic<bool> sAnyNoted{false};

    // The rank first: it fits the tail of the Lockable, and the stack's
    // write lock leaves half of its line to the fields every write changes.
    Rank mRank;
    const void* mStack;
};

#if !defined(__SANITIZE_THREAD__)
// Half a line: the stack's write lock shares its line with the fields every
// write changes (ThreadSanitizer builds hold a larger mutex).
static_assert(sizeof(StackLock) == 32, "a stack lock fills half a cache line");
#endif

typedef hx::threading::BasicLock<StackLock> StackGuard;

// Takes the three locks of a stack in their order and releases them in the
// reverse order.
class StackLocks3 {
public:
    StackLocks3(const StackLock* control, const StackLock* write, const StackLock* state)
        : mControl(control), mWrite(write), mState(state) {}
    StackLocks3(const StackLocks3&) = delete;
    StackLocks3& operator=(const StackLocks3&) = delete;

private:
    StackGuard mControl;
    StackGuard mWrite;
    StackGuard mState;
};

// ---- upward callbacks ----------------------------------------------------

typedef void (*WriteFinishedFn)(hx::ErrorID, SerialScatterGatherPtr&, void*);
typedef void (*ReadFinishedFn)(hx::ErrorID, SerialScatterGatherPtr&, void*);
typedef void (*ConnectedFn)(hx::ErrorID, void*);
typedef void (*ListeningFn)(hx::ErrorID, const std::string&, void*);
typedef void (*ClosedFn)(hx::ErrorID, void*);
typedef void (*AcceptedFn)(hx::ErrorID, AcceptHandle, void*);
typedef void (*GetPropertiesFn)(std::string&, void*);
typedef hx::ErrorID (*SetPropertiesFn)(std::string&, void*);

// One (function, context) pair; calling an empty pair does nothing (a set
// properties call then answers NoError).
template <class Fn>
struct CallBackPair {
    Fn mFn = nullptr;
    void* mContext = nullptr;

    CallBackPair() {}
    CallBackPair(Fn fn, void* context) : mFn(fn), mContext(context) {}
    explicit operator bool() const { return mFn != nullptr; }
    bool operator==(const CallBackPair& o) const { return mFn == o.mFn && mContext == o.mContext; }

    template <class... A>
    auto operator()(A&&... args) const {
        typedef decltype(mFn(std::forward<A>(args)..., mContext)) R;
        if (!mFn) return R();
        return mFn(std::forward<A>(args)..., mContext);
    }
};

// The parameter list of ConnectCallBacks, in the contract's order.
#define SL_LAYER_CALLBACK_PARAMS                                                                               \
    ::sl::WriteFinishedFn writeFn, void *writeCtx, ::sl::ReadFinishedFn readFn, void *readCtx,               \
        ::sl::ConnectedFn connectFn, void *connectCtx, ::sl::ListeningFn listenFn, void *listenCtx,           \
        ::sl::ClosedFn closeFn, void *closeCtx, ::sl::AcceptedFn acceptFn, void *acceptCtx,                   \
        ::sl::GetPropertiesFn getPropFn, void *getPropCtx, ::sl::SetPropertiesFn setPropFn, void *setPropCtx
#define SL_LAYER_CALLBACK_ARGS                                                                                 \
    writeFn, writeCtx, readFn, readCtx, connectFn, connectCtx, listenFn, listenCtx, closeFn, closeCtx,        \
        acceptFn, acceptCtx, getPropFn, getPropCtx, setPropFn, setPropCtx

// The eight pairs a layer raises, in the contract's order.
struct LayerCallBacks {
    CallBackPair<WriteFinishedFn> mWriteFinished;
    CallBackPair<ReadFinishedFn> mReadFinished;
    CallBackPair<ConnectedFn> mConnected;
    CallBackPair<ListeningFn> mListening;
    CallBackPair<ClosedFn> mClosed;
    CallBackPair<AcceptedFn> mAccepted;
    CallBackPair<GetPropertiesFn> mGetProperties;
    CallBackPair<SetPropertiesFn> mSetProperties;

    LayerCallBacks() {}
    LayerCallBacks(SL_LAYER_CALLBACK_PARAMS)
        : mWriteFinished(writeFn, writeCtx),
          mReadFinished(readFn, readCtx),
          mConnected(connectFn, connectCtx),
          mListening(listenFn, listenCtx),
          mClosed(closeFn, closeCtx),
          mAccepted(acceptFn, acceptCtx),
          mGetProperties(getPropFn, getPropCtx),
          mSetProperties(setPropFn, setPropCtx) {}

    // Hands the eight pairs to lower's ConnectCallBacks.
    template <class Lower>
    void HandTo(Lower& lower) const {
        lower.ConnectCallBacks(mWriteFinished.mFn, mWriteFinished.mContext, mReadFinished.mFn, mReadFinished.mContext,
                               mConnected.mFn, mConnected.mContext, mListening.mFn, mListening.mContext,
                               mClosed.mFn, mClosed.mContext, mAccepted.mFn, mAccepted.mContext,
                               mGetProperties.mFn, mGetProperties.mContext, mSetProperties.mFn,
                               mSetProperties.mContext);
    }
};

// ---- the levels -----------------------------------------------------------

// Ends every chain: no members, no level, layer count 0. The level walks
// stop here.
class TransportStackPolicyTerminator {
public:
    static constexpr int kLayerCount = 0;

protected:
    template <class F>
    void ForEachLevel(F&&) {}
    template <class F>
    void ForEachLevel(F&&) const {}
    void SetLevelLocks(const StackLock*, const StackLock*, const StackLock*) {}
    // The default of the synchronous detach: nothing to stop.
    void Detach() {}
};

// A level: the lower layer, then this level's state record. The two flags
// change nothing here; they name the checksum layer's variant of a chain.
template <class Lower, bool Flag1 = false, bool Flag2 = false>
class TransportStackPolicy : public Lower {
public:
    typedef Lower LowerLayer;
    typedef TransportStackPolicy Level;
    // Layers in the chain from this level down.
    static constexpr int kLayerCount = Lower::kLayerCount + 1;

    // The top layer of a chain may frame a packet before the stack takes its
    // write lock, when the framing needs nothing of the connection's state:
    // true when it did, and the stack then hands the packet down through
    // WriteFramed instead of Write. Each level hides the ones below it, so
    // only the top layer is asked; by default nothing is framed ahead.
    bool FrameAhead(SerialScatterGather&) { return false; }
    hx::ErrorID WriteFramed(SerialScatterGatherPtr&) { return hx::sl_WrongState; }

    // Keeps the old state as the previous one, then stores s.
    void SetLevelState(State s) {
        mPreviousState = mState.load();
        mState = s;
    }

    // The state rule's operations, for layers that keep no more state of
    // their own in them: Connect, Listen and Accept move the level on and
    // call the lower layer, back to CLOSED (the code unchanged) when it
    // fails; Close acts only on a level that is neither CLOSED nor CLOSING.
    template <class Settings>
    hx::ErrorID StateRuleConnect(const Settings& settings) {
        return startBelow(CONNECTING, [&] { return Lower::Connect(settings); });
    }
    template <class Settings>
    hx::ErrorID StateRuleListen(const Settings& settings, int backlog) {
        return startBelow(LISTENING, [&] { return Lower::Listen(settings, backlog); });
    }
    template <class Settings>
    hx::ErrorID StateRuleAccept(const Settings& settings, AcceptHandle handle) {
        return startBelow(CONNECTING, [&] { return Lower::Accept(settings, handle); });
    }
    hx::ErrorID StateRuleClose(hx::ErrorID reason) {
        StackGuard state(mStateLockPtr);
        if (mState == CLOSED || mState == CLOSING) return hx::sl_WrongState;
        SetLevelState(CLOSING);
        return Lower::Close(reason);
    }

    // True when a close that arrives now ends a connect still under way: the
    // layer reports it upward as a failed connect (ConnectFailureReason).
    bool EndsAConnect() const {
        return mState == CONNECTING || (mState == CLOSING && mPreviousState == CONNECTING);
    }

    // Calls f(level) for this level and every level below it, top down; f
    // takes each level by reference (a generic lambda: the types differ).
    template <class F>
    void ForEachLevel(F&& f) {
        f(*this);
        Lower::ForEachLevel(f);
    }
    template <class F>
    void ForEachLevel(F&& f) const {
        f(*this);
        Lower::ForEachLevel(f);
    }

    // Points this level and every level below at the stack's locks.
    void SetLevelLocks(const StackLock* write, const StackLock* control, const StackLock* state) {
        mWriteLockPtr = write;
        mControlLockPtr = control;
        mStateLockPtr = state;
        Lower::SetLevelLocks(write, control, state);
    }

private:
    template <class Start>
    hx::ErrorID startBelow(State state, Start&& start) {
        SetLevelState(state);
        const hx::ErrorID result = start();
        if (result != hx::NoError) SetLevelState(CLOSED);
        return result;
    }

public:
    // Read without a lock from any thread (state queries, time-out
    // getters), hence atomic.
    std::atomic<State> mState{CLOSED};
    std::atomic<State> mPreviousState{CLOSED};
    std::atomic<std::int32_t> mMinTimeOut{50};
    std::atomic<std::int32_t> mMaxTimeOut{180000};
    // The layer's name, set by its Enumerate; the stack's own is "BottomStack".
    std::string mName;
    const StackLock* mWriteLockPtr = nullptr;
    const StackLock* mControlLockPtr = nullptr;
    const StackLock* mStateLockPtr = nullptr;
};

// The bottom transport of a layer chain: the layer whose level stands
// directly on the terminator.
template <class Layer, class Below = typename Layer::LowerLayer>
struct BottomTransportOf {
    typedef typename BottomTransportOf<Below>::type type;
};
template <class Layer>
struct BottomTransportOf<Layer, TransportStackPolicyTerminator> {
    typedef Layer type;
};

}  // namespace sl
