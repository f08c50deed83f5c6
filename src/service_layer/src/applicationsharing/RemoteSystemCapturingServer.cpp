/*
 * Runs capture requests on an engine in this process and sends the results back to the client.
 * Create finds or makes the server for a name, and the first accepted subscription creates the
 * engine. A request enters on the delivering thread, where onServerThread checks its channel and
 * queues it; the same method then runs again on the server's own thread, uses the engine under the
 * write lock and sends any answer. A server made by Create holds a reference to itself, which
 * Destroy or the loss of the last subscriber gives up.
 */
#include "applicationsharing/RemoteSystemCapturingServer.h"

#include <map>
#include <mutex>
#include <utility>

#include "FullLog.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "applicationsharing/SingleTopLevelWindowList.h"
#include "applicationsharing/SystemCapturing.h"
#include "unix/UserDesktop.h"

namespace service_layer {

using hx::smart_ptr::Ptr;
using hx::threading::WriterLock;
using service::applicationsharing::SharedBitmapReference;

// Create and Destroy are reflected here and not in the shared interface, because the client has no
// counterpart for them.
SL_REFLECTION_BEGIN(service_layer::RemoteSystemCapturingServer, service_layer::RemoteSystemCapturingRMI, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Create);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Destroy);
SL_REFLECTION_END()

namespace {

// The servers by RPC server and name, so that "Create" finds the one
// registered already.
struct Directory {
    std::mutex mutex;
    // The pointers are raw and hold no reference, so a lookup must raise the server's count before
    // the mutex is released. The same name on two RPC servers makes two entries.
    std::map<std::pair<const sl::RPC_Server*, std::string>, RemoteSystemCapturingServer*> servers;
};

Directory& TheDirectory() {
    static Directory* directory = new Directory;  // lives as long as the process
    return *directory;
}

void LogRefused(const char* what, std::int32_t channel) {
    HX_LOG(hx::LogError) << "remote capturing: refused " << what << " from channel " << channel << std::endl;
}

// The requests as queued calls; the server's thread runs them.
void QueuedChangedWindowRegions(RemoteSystemCapturingServer* s, RemoteSystemCapturingRMI::WindowIds windows) {
    // The parameters are values because the delivering thread's arguments may be gone by the time
    // this runs. The call goes back through the public method, which this time finds itself on the
    // server's thread and does the work.
    s->RequestChangedWindowRegions(windows);
}
void QueuedWindowRegionContent(RemoteSystemCapturingServer* s, hx::Region region, unsigned int window,
                               unsigned int grabOptions, bool reset) {
    s->RequestWindowRegionContent(region, window, grabOptions, reset);
}
void QueuedTriggerCapturing(RemoteSystemCapturingServer* s) { s->RequestTriggerCapturing(); }
void QueuedResetChangedWindowRegion(RemoteSystemCapturingServer* s, hx::Region region, unsigned int window) {
    s->RequestResetChangedWindowRegion(region, window);
}
void QueuedRegisterCapturingRegion(RemoteSystemCapturingServer* s, unsigned int id, hx::Region region) {
    s->RequestRegisterCapturingRegion(id, region);
}
void QueuedResetCapturingRegion(RemoteSystemCapturingServer* s, unsigned int id) { s->RequestResetCapturingRegion(id); }
void QueuedResetCapturingRegions(RemoteSystemCapturingServer* s) { s->RequestResetCapturingRegions(); }

}  // namespace

RemoteSystemCapturingServer::RemoteSystemCapturingServer() = default;

RemoteSystemCapturingServer::RemoteSystemCapturingServer(const Ptr<sl::RPC_Server>& server, const std::string& name)
    : RemoteSystemCapturingServer(server, name, true) {}

RemoteSystemCapturingServer::RemoteSystemCapturingServer(const Ptr<sl::RPC_Server>& server, const std::string& name,
                                                         bool startThread)
    : mDirectoryKey(server.get()) {
    NameAndAssign(server, name);
    if (mDirectoryKey) {
        Directory& d = TheDirectory();
        std::lock_guard<std::mutex> hold(d.mutex);
        // emplace leaves an existing entry alone, so a second server with the same key is not the
        // one Create finds. That is why the destructor searches by address and not by key.
        d.servers.emplace(std::make_pair(mDirectoryKey, name), this);
    }
    // Comes last, so the new thread meets an object that is already named and registered.
    if (startThread) Start();
}

RemoteSystemCapturingServer::~RemoteSystemCapturingServer() {
    disconnect_all();
    if (mDirectoryKey) {
        Directory& d = TheDirectory();
        std::lock_guard<std::mutex> hold(d.mutex);
        for (auto it = d.servers.begin(); it != d.servers.end(); ++it)
            if (it->second == this) {
                d.servers.erase(it);
                break;
            }
    }
    // The thread ends first, so that no queued request meets a released engine.
    if (GetState() != STATE_CONSTRUCTED) FinishThread(kFinishTimeoutMs);
    // The engine goes before the window list, because Init gave it a pointer to that list.
    delete mCapturingEngine;
    mCapturingEngine = nullptr;
    delete mSingleWindowList;
    mSingleWindowList = nullptr;
    mRegionContent = nullptr;
}

// ---- life ---------------------------------------------------------------------------

RemoteSystemCapturingRMI* RemoteSystemCapturingServer::Create(const std::string& name) {
    const std::int32_t channel = sl::SerializationContext::GetCurrentRequestingChannel();
    if (!RemoteCapturingPeer::Accepts(channel)) {
        LogRefused("Create", channel);
        return nullptr;
    }
    Ptr<sl::RPC_Server> server = sl::SerializationContext::GetCurrentRPC_Server();
    if (!server) {
        HX_LOG(hx::LogError) << "remote capturing: Create without an RPC server" << std::endl;
        return nullptr;
    }
    RemoteSystemCapturingServer* found = nullptr;
    {
        Directory& d = TheDirectory();
        std::lock_guard<std::mutex> hold(d.mutex);
        auto it = d.servers.find(std::make_pair(static_cast<const sl::RPC_Server*>(server.get()), name));
        // A server whose count has reached 0 is on its way out.
        if (it != d.servers.end() && it->second->IncRefUnlessZero()) found = it->second;
    }
    if (found) {
        // The caller does not own the server: its hold on itself keeps it.
        Ptr<RemoteSystemCapturingServer> keep(found);
        // Gives back the count taken in the lookup, now that keep has its own. With only the self
        // reference at the start, the count goes 1, 2, 3, then 2 here and 1 once keep is gone.
        found->DecRef();
        return found;
    }
    Ptr<RemoteSystemCapturingServer> made(new RemoteSystemCapturingServer(server, name));
    {
        // The constructor has already started the thread, so these members are written under the
        // lock.
        WriterLock hold(made.get());
        // Keeps the server alive once made goes out of scope; without it the returned raw pointer
        // would dangle.
        made->mSelfReference = made;
        made->mCreatorChannel = channel;
    }
    return made.get();
}

void RemoteSystemCapturingServer::Destroy() {
    const std::int32_t channel = sl::SerializationContext::GetCurrentRequestingChannel();
    std::int32_t creator;
    {
        // The read lock covers just the copy, since releaseSelf takes the write lock on the same
        // object later.
        hx::threading::ReaderLock hold(this);
        creator = mCreatorChannel;
    }
    // A call without a requesting channel may destroy any server. Otherwise the channel must be
    // both the bound one and the one that called Create: a server created over channel 4 refuses
    // channel 6 even if 6 is bound now.
    if (!RemoteCapturingPeer::Accepts(channel) || (channel != kNoChannel && channel != creator)) {
        LogRefused("Destroy", channel);
        return;
    }
    releaseSelf();
}

void RemoteSystemCapturingServer::releaseSelf() {
    Ptr<RemoteSystemCapturingServer> self;
    {
        WriterLock hold(this);
        // Moving the reference out under the lock means a second call finds it null and releases
        // nothing twice. The block then ends the lock before self is dropped, because the lock
        // belongs to the object that may be deleted.
        self = std::move(mSelfReference);
        mSelfReference = nullptr;
    }
    if (!self && GetRefCount() == 0)
        HX_LOG(hx::LogWarning) << "remote capturing: a server without a hold on itself is left to its owner"
                               << std::endl;
    // self goes last: it may take the server with it.
}

void RemoteSystemCapturingServer::OnEventSubscribedByPeer(const hx::StatBitArray& mask) {
    const std::int32_t bound = RemoteCapturingPeer::GetChannel();
    // Row 0 of the mask has one bit per channel. One foreign channel refuses the whole mask: with
    // channel 3 bound and bits 3 and 5 set, the loop stops at 5 and the base class never sees the
    // subscription for 3 either. With nothing bound, any set bit is refused.
    for (int channel = 0; mask.Height() > 0 && channel < mask.Width(); ++channel) {
        if (mask.Get(channel, 0) && channel != bound) {
            LogRefused("a subscription", channel);
            return;
        }
    }
    IExternizable::OnEventSubscribedByPeer(mask);
    WriterLock hold(this);
    // The list must exist before the engine, whose Init receives it. Later subscriptions find both
    // in place and keep them.
    if (!mSingleWindowList) mSingleWindowList = new SingleTopLevelWindowList;
    if (!mCapturingEngine) {
        mCapturingEngine = SystemCapturing::Create();
        // This is the thread that delivers the subscription, not the server's own thread.
        Ptr<hx::threading::ThreadInfo> thread = hx::threading::ThreadObj::GetThreadInfo(hx::threading::GetCurrentThreadId());
        mCapturingEngine->Init(mSingleWindowList, thread);
    }
}

void RemoteSystemCapturingServer::OnShutDownChannels(std::int32_t channel, hx::ErrorID error) {
    RemoteSystemCapturingRMI::OnShutDownChannels(channel, error);
    // Has to stay the last step, as giving up the self reference may delete this object.
    if (GetNumberSubscribers() == 0) releaseSelf();
}

// Does nothing, because the engine is initialised in OnEventSubscribedByPeer.
void RemoteSystemCapturingServer::Init(hx::windows::TopLevelWindowInfoList*, Ptr<hx::threading::ThreadInfo>) {}

int RemoteSystemCapturingServer::OnBeginThread() {
    hx::UserDesktop desktop;
    std::string desktopName;
    desktop.SelectInputDesktop();
    hx::UserDesktop::GetCurrentDesktopName(desktopName);
    while (!IsFinishRequested()) {
        // Checked after each return of the wait, so a change of the input desktop is noticed only
        // once something has woken the thread, and before it waits again.
        if (!desktop.IsInputDesktopSelected()) {
            desktop.SelectInputDesktop();
            hx::UserDesktop::GetCurrentDesktopName(desktopName);
        }
        // Nothing else in this loop runs queued requests, so they are handled from within this
        // wait, which has no events of its own and no time limit.
        WaitEx(EmptyEventList(), hx::threading::INFINITE_WAIT);
    }
    return 0;
}

// ---- requests ---------------------------------------------------------------------------

template <class... A, class... Args>
bool RemoteSystemCapturingServer::onServerThread(const char* request,
                                                 void (*call)(RemoteSystemCapturingServer*, A...),
                                                 const Args&... args) {
    // True tells the request method to go on and do the work; false means the call was queued or
    // refused and the method must return. The channel is checked on the delivering thread, before
    // queuing, since the requesting channel belongs to the call being dispatched there.
    if (IsCurrentThread()) return true;
    const std::int32_t channel = sl::SerializationContext::GetCurrentRequestingChannel();
    if (!RemoteCapturingPeer::Accepts(channel)) {
        LogRefused(request, channel);
        return false;
    }
    // The queued call holds no reference: the destructor finishes the
    // thread before anything the call uses is released.
    Execute(call, this, args...);
    return false;
}

void RemoteSystemCapturingServer::RequestChangedWindowRegions(const WindowIds& windows) {
    if (!onServerThread("RequestChangedWindowRegions", &QueuedChangedWindowRegions, windows)) return;
    ChangedRegions regions;
    {
        WriterLock hold(this);
        // Indexing with regions[window] creates an entry even when the engine reports nothing, so
        // the client gets the single entry it insists on. Repeated ids share one entry. Without an
        // engine the map stays empty and the client's call returns false.
        if (mCapturingEngine)
            for (unsigned int window : windows) mCapturingEngine->GetChangedWindowRegion(regions[window], window);
    }
    // Sent after the write lock is released, and sent even when there is no engine, because the
    // client blocks until an answer comes.
    AnswerChangedWindowRegions(regions);
}

void RemoteSystemCapturingServer::RequestWindowRegionContent(const hx::Region& region, unsigned int window,
                                                             unsigned int grabOptions, bool reset) {
    if (!onServerThread("RequestWindowRegionContent", &QueuedWindowRegionContent, region, window, grabOptions,
                        reset))
        return;
    ContentPtr answer;
    {
        WriterLock hold(this);
        Ptr<hx::Bitmap> image;
        if (mCapturingEngine) image = mCapturingEngine->GetWindowRegionContent(region, window, grabOptions, reset);
        ContentPtr buffer = mRegionContent;
        const int w = image ? image->GetWidth() : 0;
        const int h = image ? image->GetHeight() : 0;
        const bool sized = w > 0 && h > 0;
        // The buffer is reused until an image exceeds it in either direction. A 640 x 480 image
        // gets a buffer larger by kBufferMargin on both sides, so slightly bigger images still fit
        // without new shared memory. With no image and no buffer yet, a small one of kBufferMargin
        // squared is made.
        if (!buffer || (image && sized && (w > buffer->GetWidth() || h > buffer->GetHeight()))) {
            buffer = sized ? ContentPtr(new SharedBitmapReference(w + kBufferMargin, h + kBufferMargin, false))
                           : ContentPtr(new SharedBitmapReference(kBufferMargin, kBufferMargin, false));
            // On failure just the local pointer is cleared; mRegionContent keeps the earlier,
            // smaller buffer for later requests.
            if (!buffer->HasBlock()) buffer = nullptr;
        }
        if (buffer) {
            mRegionContent = buffer;
            // Without an image the buffer still goes out, with a default-constructed clipping in
            // place of the one from the last answer.
            const hx::Region clip = image ? image->GetClipping() : hx::Region();
            buffer->SetClipping(clip);
            if (image) {
                // Only the bounding box of the clipping is copied, and to the same coordinates, so
                // a pixel at (x, y) of the image lands at (x, y) of the buffer. Pixels inside the
                // box but outside the clipping are copied along.
                const hx::Rect box = clip.GetRgnBox();
                hx::threading::Lock pixels(static_cast<hx::threading::Lockable*>(buffer.get()));
                buffer->BitBltCopy(box.TopLeft(), *image, box);
            }
            answer = buffer;
        } else {
            // Without shared memory there is nowhere to put the pixels.
            HX_LOG(hx::LogError) << "remote capturing: no shared memory for the content of window " << window
                                 << "; answered empty" << std::endl;
        }
    }
    AnswerWindowRegionContent(answer);
}

void RemoteSystemCapturingServer::RequestTriggerCapturing() {
    if (!onServerThread("RequestTriggerCapturing", &QueuedTriggerCapturing)) return;
    // OnEventSubscribedByPeer sets the engine pointer under this same lock on another thread.
    WriterLock hold(this);
    // Before the first accepted subscription there is no engine, and the request is dropped
    // without an answer. The registration and reset requests below behave the same way.
    if (mCapturingEngine) mCapturingEngine->TriggerCapturing();
}

void RemoteSystemCapturingServer::RequestResetChangedWindowRegion(const hx::Region& region, unsigned int window) {
    if (!onServerThread("RequestResetChangedWindowRegion", &QueuedResetChangedWindowRegion, region, window)) return;
    WriterLock hold(this);
    if (mCapturingEngine) mCapturingEngine->ResetChangedWindowRegion(region, window);
}

void RemoteSystemCapturingServer::RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region) {
    if (!onServerThread("RequestRegisterCapturingRegion", &QueuedRegisterCapturingRegion, id, region)) return;
    WriterLock hold(this);
    if (mCapturingEngine) mCapturingEngine->RegisterCapturingRegion(id, region);
}

void RemoteSystemCapturingServer::RequestResetCapturingRegion(unsigned int id) {
    if (!onServerThread("RequestResetCapturingRegion", &QueuedResetCapturingRegion, id)) return;
    WriterLock hold(this);
    if (mCapturingEngine) mCapturingEngine->ResetCapturingRegion(id);
}

void RemoteSystemCapturingServer::RequestResetCapturingRegions() {
    if (!onServerThread("RequestResetCapturingRegions", &QueuedResetCapturingRegions)) return;
    WriterLock hold(this);
    if (mCapturingEngine) mCapturingEngine->ResetCapturingRegions();
}

void RemoteSystemCapturingServer::AnswerChangedWindowRegions(const ChangedRegions& regions) {
    RemoteInvoke(&RemoteSystemCapturingRMI::OnChangedWindowRegions, regions);
}

void RemoteSystemCapturingServer::AnswerWindowRegionContent(const ContentPtr& content) {
    // An empty content is sent as well: the client accepts it as the answer and returns an empty
    // bitmap pointer instead of waiting for its time-out.
    RemoteInvoke(&RemoteSystemCapturingRMI::OnWindowRegionContent, content);
}

}  // namespace service_layer
