/*
 * Acts as a conference facade that does no conference work: operations pass their name and
 * arguments to record, which appends them to mCalls and returns the answer scripted for that name.
 * Event registrations go through registration, which records the call too and then files the
 * handler in mHandlers under its scope and event id. Raise looks handlers up in that same map and
 * calls them, directly or through the message loop. One mutex guards the shared state and is
 * released before a handler runs, so a handler may call back into the facade. The message loop
 * must exist before Raise finds a handler to call.
 */
#pragma once
// hx_test::ScriptedFacade: a conference-access facade for tests of the
// application layer. It records every call with copies of its arguments in
// the order made, answers with results the test scripts (0 unless scripted;
// the seven SessionLogging_ operations 8), makes handles of the facade's
// kinds for the objects it is asked to create (rooms kind 3, service points
// kind 4 with their service type in the top byte of the second word,
// transfers kind 5, connections and blocks kind 6), and keeps handler
// registrations as the facade does: one handler per event id and scope, a
// second registration refused with 4 and the first kept, a null handler
// removing the registration with 0. Raise delivers an event to its handler
// with copies of its arguments on the message loop's thread (at once when
// raised there); an event without a handler is dropped.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MessageLoop.h"
#include "threading/ThreadCallBack.h"
#include "zelto/FlatInterfaceFacade.h"
#include "zelto/VirtualMouseManager.h"

namespace hx_test {

// Deliveries queued by Raise hold a plain pointer to this object, so it must outlive whatever is
// still waiting on the loop. The mutex member also makes the class impossible to copy, which keeps
// handlers and recorded calls tied to one instance.
class ScriptedFacade : public zelto::FlatInterfaceFacade {
public:
    typedef zelto::Handle Handle;

    // One recorded call: the operation's name and copies of its arguments.
    struct Call {
        // Overloads share one name, so the single-handle and double-handle forms of
        // RegisterEventHandler look the same here. The type held in args[2], the handler, tells
        // them apart.
        std::string name;
        // Entries follow the order in which the operation passes them to record. std::any_cast
        // needs the exact stored type: for SetPropertyAsInt, args[0] is a std::string and args[1]
        // an int. Registrations store scope, event, handler and context first, with Handle() as
        // the scope where the operation takes none.
        std::vector<std::any> args;
    };

    ScriptedFacade() {
        // These defaults go into the same map that Answer writes, so a test can replace them one
        // at a time: Answer("SessionLogging_LogXmlString", 0) makes that operation return 0 and
        // leaves the other logging defaults alone.
        for (const char* logging :
             {"SessionLogging_CreateLogAndRecording", "SessionLogging_CloseLogAndRecording",
              "SessionLogging_StartStopRecording", "SessionLogging_LogUserAction", "SessionLogging_LogSessionComment",
              "SessionLogging_LogFileTransfer", "SessionLogging_LogXmlString"})
            mAnswers[logging] = hx::zelto_ServiceTypeNotSupported;
    }

    // Every call so far, in order.
    std::vector<Call> Calls() const {
        // The whole list is copied under the lock, so the caller can walk the result while other
        // threads go on recording.
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }
    // The names of the calls so far, in order.
    std::vector<std::string> CallNames() const {
        // No lock is taken here because Calls takes it, and locking the same std::mutex twice on
        // one thread is undefined. The temporary list that Calls returns lives until the loop
        // ends, so the reference to each call stays valid.
        std::vector<std::string> names;
        for (const Call& call : Calls()) names.push_back(call.name);
        return names;
    }
    // Forgets the calls recorded so far.
    void ClearCalls() {
        // Scripted answers, registrations and the handle counter are left as they are. Handles
        // made after a clear therefore continue the old numbering instead of starting again at 1.
        std::lock_guard<std::mutex> g(mMutex);
        mCalls.clear();
    }
    // Makes operation answer result from now on.
    void Answer(const std::string& operation, int result) {
        // The answer belongs to the name, whatever the arguments or overload, and stays until it
        // is set again. A name that no operation records under is stored without effect, so the
        // spelling must match the function's exactly.
        std::lock_guard<std::mutex> g(mMutex);
        mAnswers[operation] = result;
    }

    // Delivers event to the handler registered under (scope, event) as a
    // Handler, with copies of args before the event id, result and context;
    // returns false (and drops the event) when there is none. An event
    // queued for the loop is dropped when its registration has been removed
    // or replaced by the time it is delivered, as the facade's delivery
    // looks the handler up when it calls it.
    template <class Handler, class... Args>
    bool Raise(Handle scope, zelto::EventId event, hx::ErrorID result, const Args&... args) {
        // Handler and context are copied out under the lock and used after it is released. Calling
        // the handler with mMutex held would lock it a second time as soon as the handler called
        // any recorded operation.
        Handler handler = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> g(mMutex);
            const auto it = mHandlers.find(KeyOf(scope, event));
            // Nothing is recorded for a raised event, so the return value is how a test learns
            // that no handler was registered.
            if (it == mHandlers.end()) return false;
            // The cast succeeds only if Handler is exactly the type used at registration. A
            // handler registered as DoubleHandleEventHandler but raised as
            // SingleHandleEventHandler yields null here, and Raise returns false just as it does
            // for a missing registration.
            const Handler* stored = std::any_cast<Handler>(&it->second.first);
            if (!stored) return false;
            handler = *stored;
            context = it->second.second;
        }
        // The pointer is used without a null test, so a loop must have been created by now. An
        // event that has no handler returns earlier and never gets this far.
        hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
        // Fixes the argument order handlers are called with: the facade, the event's own
        // arguments, then event id, result and context. Raise<H>(room, 7, 0, a, b) thus ends in
        // handler(this, a, b, 7, 0, context), and Handler must accept exactly that list.
        auto deliver = [this, handler, context, event, result](const Args&... copies) {
            handler(this, copies..., event, result, context);
        };
        // On the loop's own thread the handler has finished before Raise returns, so a test can
        // check its effects on the next line. The caller's arguments are passed straight on, with
        // no tuple made, because they outlive the call.
        if (loop->IsCurrentThread()) {
            deliver(args...);
        } else {
            // On another thread Raise returns without waiting for the handler, so the arguments
            // are copied into a tuple owned by the queued operation. The caller's originals may be
            // gone by the time the loop runs it.
            loop->ScheduleOperation(MakeDelivery([this, deliver, scope, event, handler, context,
                                                  copies = std::make_tuple(args...)] {
                // Runs on the loop's thread, just before the call. The lock is taken and released
                // inside stillRegistered, so the handler again runs with mMutex free.
                if (!stillRegistered(scope, event, handler, context)) return;
                std::apply(deliver, copies);
            }));
        }
        // True means that a matching handler was found, not that it ran. A queued event may still
        // be dropped if its registration changes before the loop reaches it.
        return true;
    }
    // Raise for an event registered without a scope handle.
    template <class Handler, class... Args>
    bool Raise(zelto::EventId event, hx::ErrorID result, const Args&... args) {
        // Handle() is the scope that registrations without a handle are filed under, so the keys
        // match. A handler registered for a particular room or connection is not found this way.
        // Handler has to be named again because it cannot be deduced from the arguments.
        return Raise<Handler>(Handle(), event, result, args...);
    }

    // ---- registrations ----
    int RegisterEventHandler(zelto::EventId event, zelto::SingleHandleEventHandler handler, void* context,
                             bool flag) override {
        // The flag is recorded as the fifth argument, args[4], and has no influence on whether the
        // handler is kept or how events reach it.
        return registration("RegisterEventHandler", Handle(), event, handler, context, flag);
    }
    int RegisterEventHandler(zelto::EventId event, zelto::DoubleHandleEventHandler handler, void* context,
                             bool flag) override {
        return registration("RegisterEventHandler", Handle(), event, handler, context, flag);
    }
    // Shares the Handle() scope with RegisterEventHandler and the other registrations without a
    // handle. If one of them already holds this event id, the new handler is refused although its
    // type differs.
    int RegisterMemoryBlockEventHandler(zelto::EventId event, zelto::MemoryBlockEventHandler handler,
                                        void* context) override {
        return registration("RegisterMemoryBlockEventHandler", Handle(), event, handler, context);
    }
    int RegisterHandleListEventHandler(zelto::EventId event, zelto::HandleListEventHandler handler,
                                       void* context) override {
        return registration("RegisterHandleListEventHandler", Handle(), event, handler, context);
    }
    int SessionManagement_RegisterSessionInformationEventHandler(zelto::EventId event,
                                                                 zelto::SessionInformationEventHandler handler,
                                                                 void* context) override {
        return registration("SessionManagement_RegisterSessionInformationEventHandler", Handle(), event, handler,
                            context);
    }
    // The proxy login request has no event id; it is kept under
    // kProxyLoginEvent, apart from connection event 0.
    static constexpr zelto::EventId kProxyLoginEvent = 0xFFFFFFFFu;
    // The fixed key means there is one proxy login handler at a time. A second one is refused
    // until a null handler has removed the first.
    int SessionManagement_RegisterProxyLoginRequestEventHandler(zelto::ProxyLoginRequestEventHandler handler,
                                                                void* context) override {
        return registration("SessionManagement_RegisterProxyLoginRequestEventHandler", Handle(), kProxyLoginEvent,
                            handler, context);
    }
    int RoomManagement_RegisterRoomInformationEventHandler(zelto::EventId event,
                                                           zelto::RoomInformationEventHandler handler,
                                                           void* context) override {
        return registration("RoomManagement_RegisterRoomInformationEventHandler", Handle(), event, handler, context);
    }
    // The room is part of the key, so the same event can have one handler per room: (room A, 5)
    // and (room B, 5) are separate entries. Whether the room was made by this facade or has been
    // closed is not checked.
    int RoomManagement_RegisterRoomEventHandler(Handle room, zelto::EventId event,
                                                zelto::DoubleHandleEventHandler handler, void* context) override {
        return registration("RoomManagement_RegisterRoomEventHandler", room, event, handler, context);
    }
    int ServicePointManagement_RegisterServicePointInformationEventHandler(
        zelto::EventId event, zelto::ServicePointInformationEventHandler handler, void* context) override {
        return registration("ServicePointManagement_RegisterServicePointInformationEventHandler", Handle(), event,
                            handler, context);
    }
    int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, zelto::EventId event,
                                                                zelto::DoubleHandleEventHandler handler,
                                                                void* context) override {
        return registration("ServicePointManagement_RegisterServicePointEventHandler", servicePoint, event, handler,
                            context);
    }
    // Uses the same key as the double-handle overload. One service point and event can hold a
    // handler of either type but not both, and a null handler passed to either overload removes
    // whichever is there.
    int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, zelto::EventId event,
                                                                zelto::TripleHandleEventHandler handler,
                                                                void* context) override {
        return registration("ServicePointManagement_RegisterServicePointEventHandler", servicePoint, event, handler,
                            context);
    }
    // The transfer handle serves as the scope, so a handler can be registered only once the handle
    // is known, for instance after a StreamServices_ call has filled it in.
    int DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, zelto::EventId event,
                                                           zelto::DesktopPartCallback handler,
                                                           void* context) override {
        return registration("DesktopTransferService_RegisterDesktopPartCallback", transfer, event, handler, context);
    }
    int BlockServices_RegisterConnectionEventHandler(Handle connection, zelto::EventId event,
                                                     zelto::DoubleHandleEventHandler handler, void* context) override {
        return registration("BlockServices_RegisterConnectionEventHandler", connection, event, handler, context);
    }
    int BlockServices_RegisterConnectionEventHandler(Handle connection, zelto::EventId event,
                                                     zelto::TripleHandleEventHandler handler, void* context) override {
        return registration("BlockServices_RegisterConnectionEventHandler", connection, event, handler, context);
    }
    int BlockServices_RegisterBlockInfoEventHandler(zelto::EventId event, zelto::BlockInformationEventHandler handler,
                                                    void* context) override {
        return registration("BlockServices_RegisterBlockInfoEventHandler", Handle(), event, handler, context);
    }
    int UserManagement_RegisterUserInformationEventHandler(zelto::EventId event,
                                                           zelto::UserInformationEventHandler handler,
                                                           void* context) override {
        return registration("UserManagement_RegisterUserInformationEventHandler", Handle(), event, handler, context);
    }

    // ---- accessors ----
    al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() override {
        // The int from record is dropped here and in the accessors below, so Answer has no effect
        // on what they return. The call still appears in Calls.
        record("GetServiceProviderForRemoteControl");
        return nullptr;
    }
    al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() override {
        record("GetServiceProviderForDesktopTransfer");
        return nullptr;
    }
    zelto::VirtualMouseManager* GetVirtualMouseManager() override {
        record("GetVirtualMouseManager");
        // The manager is a member lent to the caller. The pointer is the same on every call, ends
        // with the facade and must not be deleted.
        return &mVirtualMouseManager;
    }
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override {
        record("GetInternalMsgThreadInfo");
        // The Ptr is default-constructed on each call, so callers under test have to cope with
        // getting no thread info.
        return hx::smart_ptr::Ptr<hx::threading::ThreadInfo>();
    }
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> GetInternalAppServerConnector() override {
        record("GetInternalAppServerConnector");
        return hx::smart_ptr::Ptr<hx::smart_ptr::Obj>();
    }

    // ---- every other operation: recorded and answered ----
    using InputModifier = zelto::InputModifier;
    using MemoryBlock = zelto::MemoryBlock;
    using ApplicationServerLoginData = zelto::ApplicationServerLoginData;
    using ConnectionSettings = zelto::ConnectionSettings;
    using SessionSettings = zelto::SessionSettings;
    using UserInformation = zelto::UserInformation;
    using ProxyLoginSettings = zelto::ProxyLoginSettings;
    using ServiceTypeId = zelto::ServiceTypeId;
    using ServiceInformation = zelto::ServiceInformation;
    using BlockInformation = zelto::BlockInformation;
    using HandleList = zelto::HandleList;
    using WindowInformation = zelto::WindowInformation;
    using ViewMode = zelto::ViewMode;
    // Nothing is torn down: registrations, recorded calls and scripted answers remain, so a test
    // can still inspect the facade or raise events afterwards.
    int Uninit() override { return record("Uninit"); }
    int DownloadComponentApplicationUpdate(int a0, int a1, int a2, int a3, const std::string& a4, const std::string& a5) override { return record("DownloadComponentApplicationUpdate", a0, a1, a2, a3, a4, a5); }
    int InstallComponentApplicationUpdate(const std::string& a0, const std::string& a1) override { return record("InstallComponentApplicationUpdate", a0, a1); }
    int SendCustomMessage(Handle target, const MemoryBlock& block) override { return record("SendCustomMessage", target, block); }
    // The two arguments are kept differently: args[0] holds a copy of login, while args[1] holds
    // only the address of route, as a const ConnectionSettings pointer. See the Captured
    // overloads.
    int ApplicationServer_Login(const ApplicationServerLoginData& login, const ConnectionSettings& route) override { return record("ApplicationServer_Login", login, route); }
    int SessionManagement_CreateSession(const SessionSettings& settings, const UserInformation& user, const ConnectionSettings& route) override { return record("SessionManagement_CreateSession", settings, user, route); }
    // Closing only leaves a record. No event follows by itself, so a test that needs the session's
    // end to be announced has to Raise it.
    int SessionManagement_CloseSession() override { return record("SessionManagement_CloseSession"); }
    int SessionManagement_EnterSession(const SessionSettings& settings, const UserInformation& user, const ConnectionSettings& route) override { return record("SessionManagement_EnterSession", settings, user, route); }
    int SessionManagement_ExitSession() override { return record("SessionManagement_ExitSession"); }
    int SessionManagement_DisconnectUser(Handle user) override { return record("SessionManagement_DisconnectUser", user); }
    int SessionManagement_DetectConnectionSettings(const ConnectionSettings& route, const SessionSettings& settings) override { return record("SessionManagement_DetectConnectionSettings", route, settings); }
    int SessionManagement_QuerySessionInformation() override { return record("SessionManagement_QuerySessionInformation"); }
    int SessionManagement_SetSessionPassword(const std::string& password, bool cancel) override { return record("SessionManagement_SetSessionPassword", password, cancel); }
    int SessionManagement_SetEncryptionKey(const std::string& key, bool cancel) override { return record("SessionManagement_SetEncryptionKey", key, cancel); }
    int SessionManagement_SetProxyLoginData(const ProxyLoginSettings& settings, bool cancel) override { return record("SessionManagement_SetProxyLoginData", settings, cancel); }
    // route is not filled in. Its address is recorded, and the caller keeps whatever the object
    // held before.
    int SessionManagement_GetLastConnectionSettings(ConnectionSettings& route) override { return record("SessionManagement_GetLastConnectionSettings", route); }
    int RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) override {
        // The handle is made before record runs, so the recorded args[1] is the new handle and not
        // the caller's old value. It is also assigned when a nonzero answer is scripted, since the
        // answer affects the return value alone.
        room = MakeHandle(3, 0);
        return record("RoomManagement_CreateRoom", name, room, flag);
    }
    int RoomManagement_CloseRoom(Handle room) override { return record("RoomManagement_CloseRoom", room); }
    int RoomManagement_QueryRoomInformation(Handle room) override { return record("RoomManagement_QueryRoomInformation", room); }
    int ServicePointManagement_CreateServicePoint(Handle room, const std::string& name, ServiceTypeId type, Handle& servicePoint) override {
        // Shifting by 24 moves the low eight bits of type into the top byte of the second word,
        // clear of the serial below. With type 2 and serial 5 the handle's words are 0x04000005
        // and 0x02000005.
        servicePoint = MakeHandle(4, static_cast<std::uint32_t>(type) << 24);
        return record("ServicePointManagement_CreateServicePoint", room, name, type, servicePoint);
    }
    int ServicePointManagement_CloseServicePoint(Handle servicePoint) override { return record("ServicePointManagement_CloseServicePoint", servicePoint); }
    int ServicePointManagement_QueryServicePointInformation(Handle servicePoint) override { return record("ServicePointManagement_QueryServicePointInformation", servicePoint); }
    // types is recorded as it stood on entry and nothing is added to it, so a caller that passes
    // an empty vector sees no services.
    int Services_GetServices(std::vector<ServiceTypeId>& types) override { return record("Services_GetServices", types); }
    int Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) override { return record("Services_GetServiceInformation", type, information); }
    int Services_SetServicePropertyAsString(Handle service, const std::string& name, const std::string& value) override { return record("Services_SetServicePropertyAsString", service, name, value); }
    int Services_SetServicePropertyAsInt(Handle service, const std::string& name, int value) override { return record("Services_SetServicePropertyAsInt", service, name, value); }
    // Scripting covers the int result only. value keeps the caller's content, which is also what
    // ends up in args[2].
    int Services_GetServicePropertyAsString(Handle service, const std::string& name, std::string& value) override { return record("Services_GetServicePropertyAsString", service, name, value); }
    int Services_GetServicePropertyAsInt(Handle service, const std::string& name, int& value) override { return record("Services_GetServicePropertyAsInt", service, name, value); }
    int StreamServices_RequestTransferToServicePoint(Handle servicePoint, Handle user, Handle& transfer) override {
        // The four operations that begin a transfer draw on the same counter, so two transfers
        // never get the same handle, whichever direction they go.
        transfer = MakeHandle(5, 0);
        return record("StreamServices_RequestTransferToServicePoint", servicePoint, user, transfer);
    }
    int StreamServices_RequestTransferFromServicePoint(Handle servicePoint, Handle user, Handle& transfer) override {
        transfer = MakeHandle(5, 0);
        return record("StreamServices_RequestTransferFromServicePoint", servicePoint, user, transfer);
    }
    int StreamServices_RequestCancelTransfer(Handle transfer, Handle user) override { return record("StreamServices_RequestCancelTransfer", transfer, user); }
    int StreamServices_NotCancelTransfer(Handle transfer) override { return record("StreamServices_NotCancelTransfer", transfer); }
    int StreamServices_StartTransfer(Handle transfer) override { return record("StreamServices_StartTransfer", transfer); }
    int StreamServices_NotStartTransfer(Handle transfer) override { return record("StreamServices_NotStartTransfer", transfer); }
    int StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) override {
        transfer = MakeHandle(5, 0);
        return record("StreamServices_StartTransferToServicePoint", servicePoint, transfer);
    }
    int StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) override {
        transfer = MakeHandle(5, 0);
        return record("StreamServices_StartTransferFromServicePoint", servicePoint, transfer);
    }
    int StreamServices_CancelTransfer(Handle transfer) override { return record("StreamServices_CancelTransfer", transfer); }
    int StreamServices_ApplyDataTransfer(Handle transfer) override { return record("StreamServices_ApplyDataTransfer", transfer); }
    int StreamServices_EnableTransfer(Handle transfer, bool enable) override { return record("StreamServices_EnableTransfer", transfer, enable); }
    int MouseBasedServices_InjectMouseEvent(int x, int y, int wheel, InputModifier modifiers) override { return record("MouseBasedServices_InjectMouseEvent", x, y, wheel, modifiers); }
    int KeyboardBasedServices_InjectKeyboardEvent(int key, int unused, InputModifier modifiers) override { return record("KeyboardBasedServices_InjectKeyboardEvent", key, unused, modifiers); }
    int XmlBasedServices_SendXmlString(Handle transfer, const std::string& xml) override { return record("XmlBasedServices_SendXmlString", transfer, xml); }
    // viewer and error are left untouched and recorded with the values the caller gave them; no
    // window is created.
    int DesksharingServices_CreateInternalViewerInstance(std::uint64_t parent, hx::Rect position, hx::Rect source, std::string title, std::uint64_t& viewer, std::string& error) override { return record("DesksharingServices_CreateInternalViewerInstance", parent, position, source, title, viewer, error); }
    int BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) override {
        // Connections and blocks share a kind, so the top byte of a handle cannot tell them apart.
        // The serial still keeps them distinct.
        connection = MakeHandle(kOtherKind, 0);
        return record("BlockServices_StartConnectionToServicePoint", servicePoint, connection);
    }
    int BlockServices_CancelConnectionToServicePoint(Handle connection) override { return record("BlockServices_CancelConnectionToServicePoint", connection); }
    int BlockServices_CreateDataBlock(Handle connection, Handle parent, const MemoryBlock& data, const BlockInformation& information, Handle& block) override {
        block = MakeHandle(kOtherKind, 0);
        return record("BlockServices_CreateDataBlock", connection, parent, data, information, block);
    }
    int BlockServices_CreateDirectoryBlock(Handle connection, Handle parent, const BlockInformation& information, Handle& block) override {
        block = MakeHandle(kOtherKind, 0);
        return record("BlockServices_CreateDirectoryBlock", connection, parent, information, block);
    }
    int BlockServices_CreateLinkBlock(Handle connection, Handle parent, Handle target, const BlockInformation& information, Handle& block) override {
        block = MakeHandle(kOtherKind, 0);
        return record("BlockServices_CreateLinkBlock", connection, parent, target, information, block);
    }
    int BlockServices_DeleteBlock(Handle connection, Handle block) override { return record("BlockServices_DeleteBlock", connection, block); }
    // No handle is made for the batch. batch keeps the caller's value, which is recorded as
    // args[2], while blocks is copied as a list.
    int BlockServices_DeleteBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override { return record("BlockServices_DeleteBlockBatch", connection, blocks, batch); }
    int BlockServices_QueryBlockInfo(Handle connection, Handle block) override { return record("BlockServices_QueryBlockInfo", connection, block); }
    int BlockServices_QueryBlockBatchInfo(Handle connection, const HandleList& blocks, Handle& batch) override { return record("BlockServices_QueryBlockBatchInfo", connection, blocks, batch); }
    int BlockServices_QueryBlockData(Handle connection, Handle block) override { return record("BlockServices_QueryBlockData", connection, block); }
    int BlockServices_QueryBlockBatchData(Handle connection, const HandleList& blocks, Handle& batch) override { return record("BlockServices_QueryBlockBatchData", connection, blocks, batch); }
    int BlockServices_ChangeDataBlockData(Handle connection, Handle block, const MemoryBlock& data) override { return record("BlockServices_ChangeDataBlockData", connection, block, data); }
    int BlockServices_MoveBlock(Handle connection, Handle block, Handle parent) override { return record("BlockServices_MoveBlock", connection, block, parent); }
    int BlockServices_MoveBlockBatch(Handle connection, const HandleList& blocks, Handle parent, Handle& batch) override { return record("BlockServices_MoveBlockBatch", connection, blocks, parent, batch); }
    int BlockServices_DuplicateBlock(Handle connection, Handle block, Handle parent, Handle& copy) override { return record("BlockServices_DuplicateBlock", connection, block, parent, copy); }
    int BlockServices_DuplicateBlockBatch(Handle connection, const HandleList& blocks, Handle parent, Handle& batch) override { return record("BlockServices_DuplicateBlockBatch", connection, blocks, parent, batch); }
    int BlockServices_LockBlock(Handle connection, Handle block) override { return record("BlockServices_LockBlock", connection, block); }
    int BlockServices_LockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override { return record("BlockServices_LockBlockBatch", connection, blocks, batch); }
    int BlockServices_UnlockBlock(Handle connection, Handle block) override { return record("BlockServices_UnlockBlock", connection, block); }
    int BlockServices_UnlockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override { return record("BlockServices_UnlockBlockBatch", connection, blocks, batch); }
    int FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent, Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) override {
        // The path is not opened or checked, so tests may name files that do not exist. The
        // recorded copy of token stays in mCalls until ClearCalls or the end of the facade.
        block = MakeHandle(kOtherKind, 0);
        return record("FileServices_MountLocalFile", connection, path, parent, block, token);
    }
    int FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent, Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) override {
        block = MakeHandle(kOtherKind, 0);
        return record("FileServices_MountLocalDirectory", connection, path, parent, block, token);
    }
    int FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string path, hx::smart_ptr::Ptr<hx::UserToken> token) override { return record("FileServices_DownloadBlockToLocalFile", connection, block, path, token); }
    int ClipboardService_MountLocalClipboard(Handle connection, Handle parent, Handle& block) override {
        block = MakeHandle(kOtherKind, 0);
        return record("ClipboardService_MountLocalClipboard", connection, parent, block);
    }
    int ClipboardService_ApplyClipboardData(Handle connection, Handle block) override { return record("ClipboardService_ApplyClipboardData", connection, block); }
    int BlockServices_UnmountBlock(Handle connection, Handle block) override { return record("BlockServices_UnmountBlock", connection, block); }
    int UserManagement_QueryAllUsers() override { return record("UserManagement_QueryAllUsers"); }
    int UserManagement_QueryUserInformation(Handle user) override { return record("UserManagement_QueryUserInformation", user); }
    // Only recorded, like the window operations below: no setting of the machine running the test
    // is changed.
    int ApplicationManagement_SystemSettingTuningOn(int settings) override { return record("ApplicationManagement_SystemSettingTuningOn", settings); }
    int ApplicationManagement_SystemSettingTuningOff() override { return record("ApplicationManagement_SystemSettingTuningOff"); }
    int ApplicationManagement_GetWindowList(HandleList& windows) override { return record("ApplicationManagement_GetWindowList", windows); }
    int ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& information) override { return record("ApplicationManagement_GetWindowInformation", window, information); }
    int ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool remoteControl) override { return record("ApplicationManagement_SetWindowAccessMode", window, mode, remoteControl); }
    int ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redScale, int greenOffset, float greenScale, int blueOffset, float blueScale, int alphaOffset, float alphaScale) override { return record("ApplicationManagement_SetWindowColoration", window, redOffset, redScale, greenOffset, greenScale, blueOffset, blueScale, alphaOffset, alphaScale); }
    int ApplicationManagement_SetWindowReplacement(Handle window, const std::string& picture) override { return record("ApplicationManagement_SetWindowReplacement", window, picture); }
    int ApplicationManagement_HideWindow(Handle window) override { return record("ApplicationManagement_HideWindow", window); }
    int ApplicationManagement_ShowWindow(Handle window) override { return record("ApplicationManagement_ShowWindow", window); }
    int SetPropertyAsString(const std::string& name, const std::string& value) override { return record("SetPropertyAsString", name, value); }
    // The one operation here that returns nothing, so an answer scripted for it is never seen.
    void InjectConnectionString(const std::string& text) override { record("InjectConnectionString", text); }
    // A const operation, yet it has to be logged like the others. This is why record is const and
    // the members it changes are mutable.
    int GetPropertyAsString(const std::string& name, std::string& value) const override { return record("GetPropertyAsString", name, value); }
    int SetPropertyAsInt(const std::string& name, int value) override { return record("SetPropertyAsInt", name, value); }
    int GetPropertyAsInt(const std::string& name, int& value) const override { return record("GetPropertyAsInt", name, value); }
    // file is not written. A test that scripts 0 here gets that result with the caller's string
    // unchanged.
    int SessionLogging_CreateLogAndRecording(const std::string& name, std::string& file) override { return record("SessionLogging_CreateLogAndRecording", name, file); }
    int SessionLogging_CloseLogAndRecording() override { return record("SessionLogging_CloseLogAndRecording"); }
    int SessionLogging_StartStopRecording(bool start) override { return record("SessionLogging_StartStopRecording", start); }
    int SessionLogging_LogUserAction(UserInformation user, const std::string& action) override { return record("SessionLogging_LogUserAction", user, action); }
    int SessionLogging_LogSessionComment(const std::string& author, const std::string& comment, int kind) override { return record("SessionLogging_LogSessionComment", author, comment, kind); }
    int SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to, const BlockInformation& block, hx::ErrorID result) override { return record("SessionLogging_LogFileTransfer", from, to, block, result); }
    int SessionLogging_LogXmlString(const std::string& xml) override { return record("SessionLogging_LogXmlString", xml); }

private:
    // Kind of the connections and blocks this facade makes.
    static constexpr std::uint32_t kOtherKind = 6;

    // Scope comes first, then event id. As the key of a std::map it is ordered by the operator< of
    // both parts, so Handle must keep a consistent ordering.
    typedef std::pair<Handle, zelto::EventId> Key;
    static Key KeyOf(Handle scope, zelto::EventId event) { return std::make_pair(scope, event); }

    // Adapts a plain function to the callback type that the loop accepts: running emit calls the
    // stored function, which holds everything the delivery needs.
    class Delivery : public hx::threading::ThreadCallBackBase {
    public:
        explicit Delivery(std::function<void()> fn) : mFn(std::move(fn)) {}
        void emit() const override { mFn(); }

    private:
        std::function<void()> mFn;
    };
    static hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> MakeDelivery(std::function<void()> fn) {
        return hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new Delivery(std::move(fn)));
    }

    // True while the key still holds this very handler with this context. Removing a registration
    // and making the same one again before delivery counts as unchanged, so the queued event is
    // then delivered.
    template <class Handler>
    bool stillRegistered(Handle scope, zelto::EventId event, Handler handler, void* context) const {
        std::lock_guard<std::mutex> g(mMutex);
        const auto it = mHandlers.find(KeyOf(scope, event));
        // The context is compared as well, because one static function often serves several
        // objects. An event meant for the earlier object must not reach the one that took its
        // place.
        if (it == mHandlers.end() || it->second.second != context) return false;
        const Handler* stored = std::any_cast<Handler>(&it->second.first);
        return stored && *stored == handler;
    }

    Handle MakeHandle(std::uint32_t kind, std::uint32_t second) {
        std::lock_guard<std::mutex> g(mMutex);
        // One counter serves all kinds, and the increment comes first, so the first serial is 1.
        // If the first call makes a room, its words are 0x03000001 and 0x00000001. The serial has
        // to stay below 0x01000000, or it would run into the kind and service type in the top
        // bytes.
        const std::uint32_t serial = ++mNextHandle;
        return Handle((kind << 24) | serial, second | serial);
    }

    // A copy of an argument; the types that the facade only declares are
    // kept as the caller's address.
    template <class A>
    static std::any Captured(const A& arg) {
        // The copy is taken at the time of the call, so later changes by the caller do not show in
        // the record. std::any needs a complete, copyable type for this.
        return std::any(arg);
    }
    // As non-templates these overloads win over the template for their exact types. The stored
    // pointer is good for checking which object was passed; it may be followed only while the
    // caller's object still exists.
    static std::any Captured(const zelto::ConnectionSettings& arg) { return std::any(&arg); }
    static std::any Captured(const zelto::ServiceInformation& arg) { return std::any(&arg); }
    static std::any Captured(const zelto::WindowInformation& arg) { return std::any(&arg); }

    template <class... A>
    int record(const char* name, const A&... args) const {
        // Held until the answer has been read, so an entry and its answer belong together. Callers
        // must not hold mMutex already, which is why MakeHandle has returned before record is
        // called.
        std::lock_guard<std::mutex> g(mMutex);
        // Elements of a braced list are evaluated left to right, so args keeps the order of the
        // call. With no arguments the list is simply empty.
        mCalls.push_back(Call{name, {Captured(args)...}});
        const auto it = mAnswers.find(name);
        return it == mAnswers.end() ? 0 : it->second;
    }

    // Records the registration, then keeps handler unless (scope, event)
    // has one (4); a null handler removes it (0).
    template <class Handler, class... Extra>
    int registration(const char* name, Handle scope, zelto::EventId event, Handler handler, void* context,
                     const Extra&... extra) {
        // Recording comes first, so refused registrations and removals show up in Calls too. It
        // also has to happen before the guard below, because record locks the same mutex.
        const int scripted = record(name, scope, event, handler, context, extra...);
        std::lock_guard<std::mutex> g(mMutex);
        // Removal goes by key alone, whatever type the stored handler has. Erasing a key that is
        // not there does nothing and still returns 0, and a scripted answer is ignored on this
        // path.
        if (!handler) {
            mHandlers.erase(KeyOf(scope, event));
            return 0;
        }
        // Takes precedence over the scripted answer. To replace a handler, a caller has to remove
        // it with null first and then register the new one.
        if (mHandlers.count(KeyOf(scope, event))) return hx::zelto_EventHandlerCannotBeSetTwice;
        // Wrapping the handler in std::any lets one map hold every handler type and remember which
        // it was; Raise relies on that to find a match. The context is a borrowed pointer that the
        // registering code must keep valid.
        mHandlers[KeyOf(scope, event)] = std::make_pair(std::any(handler), context);
        // The handler has been stored even if this is nonzero. A scripted answer changes what the
        // caller is told, not what Raise will find.
        return scripted;
    }

    zelto::VirtualMouseManager mVirtualMouseManager;
    // Guards the calls, answers, handlers and handle counter below. It is not recursive, so no
    // method may call another locking method while holding it.
    mutable std::mutex mMutex;
    mutable std::vector<Call> mCalls;
    // Holds entries just for the logging defaults and for names given to Answer; record treats a
    // missing name as 0.
    std::map<std::string, int> mAnswers;
    std::map<Key, std::pair<std::any, void*>> mHandlers;
    // The serial given out last. It never goes back while the facade lives, so the handle of a
    // closed object is not reused.
    std::uint32_t mNextHandle = 0;
};

}  // namespace hx_test
