/*
 * Defines the contract between an application and the conference component: calls go in through
 * virtual functions that return a small int, and answers come back through plain function
 * pointers. Each handler gets the facade as its first argument, so it can issue the next command
 * without a global. Handles tie the two directions together: a create or start call writes one,
 * later calls pass it on, and events name it. Register the handler before sending the request it
 * belongs to, or the answer may find no entry.
 */
#pragma once
// zelto::FlatInterfaceFacade: the one interface through which the
// application reaches a conference session: sessions, rooms, service
// points, stream transfers, blocks, files and the clipboard, users,
// shareable windows, properties and session logging. Abstract, without
// data; the facade implements it.
//
// Conventions of every operation:
// - An int result is 0 (zelto_Success) or one of the component's small
//   codes (the zelto_ values of hx::ErrorID).
// - Operations that ask the session server send a conference command and
//   return at once; the answer arrives later as an event for the handlers
//   registered under its event id, on the facade's internal message thread.
// - A handler is a plain function: the facade first, the context pointer
//   given at registration last. Handles, event ids and results come by
//   value, records and lists by const reference.
// - Handles of rooms, service points and transfers that this participant
//   creates are returned through the Handle& out-parameter before the
//   server has answered.

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "threading/ThreadInfo.h"
#include "unix/UserToken.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "zelto/ProxyLoginSettings.h"
#include "conference_types/UserInformation.h"

namespace hx {
namespace configuration {
// Named only as a pointer in this header, so a declaration is enough; code that calls through the
// pointer includes configuration/PropertyStore.h itself.
class PropertyStoreInterface;
}
}  // namespace hx

namespace al {
class ServiceProviderForDesktopTransfer;
class ServiceProviderForRemoteControl;
}  // namespace al

namespace zelto {

// Declared ahead of its definition because the two depend on each other: the handler types take a
// pointer to the facade, and the facade's registration functions take the handler types.
class FlatInterfaceFacade;
class VirtualMouseManager;
// These three records appear here only as reference parameters. Code that creates one to pass in,
// or to have filled, needs its full definition.
struct ConnectionSettings;
struct ServiceInformation;
struct WindowInformation;

// The bits of an injected mouse or key event, those of the input layer.
typedef service_layer::InputEvents::MODIFIERS InputModifier;

// ---- handler kinds ----
typedef void (*SingleHandleEventHandler)(FlatInterfaceFacade* facade, Handle handle, EventId event, hx::ErrorID result,
                                         void* context);
// For a per-handle registration the two handles are not the key: the handle that selected the
// entry is left out of the call. One function registered for several rooms may therefore need its
// context pointer to tell them apart.
typedef void (*DoubleHandleEventHandler)(FlatInterfaceFacade* facade, Handle first, Handle second, EventId event,
                                         hx::ErrorID result, void* context);
// Here the handle that selected the entry is passed too, as first, so one function can serve
// several service points. The additional Handle is also what lets the compiler choose between the
// overloads that take a double or a triple handler.
typedef void (*TripleHandleEventHandler)(FlatInterfaceFacade* facade, Handle first, Handle second, Handle third,
                                         EventId event, hx::ErrorID result, void* context);
// The block belongs to the delivery call and ends with it. A handler must not keep the reference
// or its address; what it needs later it has to take before it returns.
typedef void (*MemoryBlockEventHandler)(FlatInterfaceFacade* facade, Handle first, Handle second,
                                        const MemoryBlock& block, EventId event, hx::ErrorID result, void* context);
// The list has the same lifetime as the memory block above: it is the delivery's own copy and is
// gone once the handler has returned.
typedef void (*HandleListEventHandler)(FlatInterfaceFacade* facade, Handle handle, const HandleList& list,
                                       EventId event, hx::ErrorID result, void* context);
// No handle precedes the record, unlike the room, service-point, block and user kinds. Do not cast
// a function of one kind to another to register it: calling it through the wrong function type is
// undefined behaviour.
typedef void (*SessionInformationEventHandler)(FlatInterfaceFacade* facade, const SessionInformation& information,
                                               EventId event, hx::ErrorID result, void* context);
typedef void (*RoomInformationEventHandler)(FlatInterfaceFacade* facade, Handle room,
                                            const RoomInformation& information, EventId event, hx::ErrorID result,
                                            void* context);
typedef void (*ServicePointInformationEventHandler)(FlatInterfaceFacade* facade, Handle servicePoint,
                                                    const ServicePointInformation& information, EventId event,
                                                    hx::ErrorID result, void* context);
typedef void (*BlockInformationEventHandler)(FlatInterfaceFacade* facade, Handle block,
                                             const BlockInformation& information, EventId event, hx::ErrorID result,
                                             void* context);
typedef void (*UserInformationEventHandler)(FlatInterfaceFacade* facade, Handle user,
                                            const UserInformation& information, EventId event, hx::ErrorID result,
                                            void* context);
// (facade, handle, x, y, width, height, pixels, event, result, context).
typedef void (*DesktopPartCallback)(FlatInterfaceFacade* facade, Handle handle, int x, int y, int width, int height,
                                    void* pixels, EventId event, hx::ErrorID result, void* context);
// The one kind without an event id and a result, since the registry keeps a single entry for it
// instead of a table. The settings are const, so a handler that wants to fill them in and hand
// them to SessionManagement_SetProxyLoginData works on a copy.
typedef void (*ProxyLoginRequestEventHandler)(FlatInterfaceFacade* facade, const ProxyLoginSettings& settings,
                                              void* context);

// A new pure function makes each implementing class abstract until it has an override, so the
// compiler finds the places to change; a new function with a body here gives no such notice. Where
// a name is overloaded, a class that overrides just one of the overloads hides the other for calls
// made through its own type.
class FlatInterfaceFacade {
public:
    // Virtual so that deleting an implementation through a pointer to this interface runs the
    // implementation's own destructor.
    virtual ~FlatInterfaceFacade() {}

    // ---- lifetime and general operations ----
    virtual int Uninit() = 0;
    // The four numbers are unnamed and of one type, as are the two strings, so arguments in the
    // wrong order still compile.
    virtual int DownloadComponentApplicationUpdate(int, int, int, int, const std::string&, const std::string&) = 0;
    virtual int InstallComponentApplicationUpdate(const std::string&, const std::string&) = 0;
    // The type of the handler selects the overload and with it the table. A bare nullptr fits both
    // overloads and does not compile, so a removal has to cast:
    // static_cast<SingleHandleEventHandler>(nullptr) removes a single-handle entry and leaves a
    // double-handle entry under the same event id alone.
    virtual int RegisterEventHandler(EventId event, SingleHandleEventHandler handler, void* context, bool flag) = 0;
    virtual int RegisterEventHandler(EventId event, DoubleHandleEventHandler handler, void* context, bool flag) = 0;
    // This kind and the handle-list kind have names of their own, so a plain nullptr is
    // unambiguous here.
    virtual int RegisterMemoryBlockEventHandler(EventId event, MemoryBlockEventHandler handler, void* context) = 0;
    virtual int RegisterHandleListEventHandler(EventId event, HandleListEventHandler handler, void* context) = 0;
    virtual int SendCustomMessage(Handle target, const MemoryBlock& block) = 0;
    virtual int ApplicationServer_Login(const ApplicationServerLoginData& login, const ConnectionSettings& route) = 0;

    // ---- session management ----
    virtual int SessionManagement_CreateSession(const SessionSettings& settings, const UserInformation& user,
                                                const ConnectionSettings& route) = 0;
    virtual int SessionManagement_CloseSession() = 0;
    virtual int SessionManagement_EnterSession(const SessionSettings& settings, const UserInformation& user,
                                               const ConnectionSettings& route) = 0;
    virtual int SessionManagement_ExitSession() = 0;
    virtual int SessionManagement_DisconnectUser(Handle user) = 0;
    // The route comes first here, while creating and entering a session take the settings first.
    // The types differ, so a mix-up is caught by the compiler.
    virtual int SessionManagement_DetectConnectionSettings(const ConnectionSettings& route,
                                                           const SessionSettings& settings) = 0;
    virtual int SessionManagement_QuerySessionInformation() = 0;
    virtual int SessionManagement_RegisterSessionInformationEventHandler(EventId event,
                                                                         SessionInformationEventHandler handler,
                                                                         void* context) = 0;
    // The string has to be supplied with cancel set as well, as there is no overload without it.
    // The same holds for the key below and for the proxy-login settings.
    virtual int SessionManagement_SetSessionPassword(const std::string& password, bool cancel) = 0;
    virtual int SessionManagement_SetEncryptionKey(const std::string& key, bool cancel) = 0;
    // Changing to a different function takes two calls, null first and then the new handler; a
    // request arriving between them finds no handler. Registering the same function again is
    // accepted and replaces the context, which the event tables refuse.
    virtual int SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginRequestEventHandler handler,
                                                                        void* context) = 0;
    virtual int SessionManagement_SetProxyLoginData(const ProxyLoginSettings& settings, bool cancel) = 0;
    virtual int SessionManagement_GetLastConnectionSettings(ConnectionSettings& route) = 0;

    // ---- rooms and service points ----
    virtual int RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) = 0;
    virtual int RoomManagement_CloseRoom(Handle room) = 0;
    // Only the success of the call comes back here. The record itself goes to the handler
    // registered for room information, which gets the room handle and can so match answer to
    // query.
    virtual int RoomManagement_QueryRoomInformation(Handle room) = 0;
    virtual int RoomManagement_RegisterRoomInformationEventHandler(EventId event, RoomInformationEventHandler handler,
                                                                   void* context) = 0;
    // Registering for one room affects the others: once an event id has a per-handle table, an
    // event for room 6 does not fall back to the plain double-handle handler when only room 5 has
    // an entry. Removing room 5 again does not restore the fallback.
    virtual int RoomManagement_RegisterRoomEventHandler(Handle room, EventId event, DoubleHandleEventHandler handler,
                                                        void* context) = 0;
    // The handle is written before the server has answered, so per-handle handlers can be
    // registered on it at once. For the same reason a filled handle does not prove that the
    // service point exists.
    virtual int ServicePointManagement_CreateServicePoint(Handle room, const std::string& name, ServiceTypeId type,
                                                          Handle& servicePoint) = 0;
    virtual int ServicePointManagement_CloseServicePoint(Handle servicePoint) = 0;
    virtual int ServicePointManagement_QueryServicePointInformation(Handle servicePoint) = 0;
    virtual int ServicePointManagement_RegisterServicePointInformationEventHandler(
        EventId event, ServicePointInformationEventHandler handler, void* context) = 0;
    // Shares its name with the triple-handle overload below, so a removal needs a null pointer
    // cast to the handler type here too.
    virtual int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                        DoubleHandleEventHandler handler,
                                                                        void* context) = 0;
    // The registry keeps four transfer tables, for event ids 26 to 29: id 26 is accepted, id 30 is
    // answered with 5.
    virtual int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                        TripleHandleEventHandler handler,
                                                                        void* context) = 0;

    // ---- services and stream services ----
    virtual int Services_GetServices(std::vector<ServiceTypeId>& types) = 0;
    virtual int Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) = 0;
    // Addresses a property by service handle and name, unlike the facade's own SetPropertyAsString
    // further down, which takes the name alone.
    virtual int Services_SetServicePropertyAsString(Handle service, const std::string& name,
                                                    const std::string& value) = 0;
    virtual int Services_SetServicePropertyAsInt(Handle service, const std::string& name, int value) = 0;
    virtual int Services_GetServicePropertyAsString(Handle service, const std::string& name, std::string& value) = 0;
    virtual int Services_GetServicePropertyAsInt(Handle service, const std::string& name, int& value) = 0;
    // Names the user concerned, while StreamServices_StartTransferToServicePoint takes no user.
    // Both write a transfer handle, which is what the later calls on that transfer expect.
    virtual int StreamServices_RequestTransferToServicePoint(Handle servicePoint, Handle user, Handle& transfer) = 0;
    virtual int StreamServices_RequestTransferFromServicePoint(Handle servicePoint, Handle user, Handle& transfer) = 0;
    // Both parameters are of type Handle, so swapping transfer and user compiles without
    // complaint.
    virtual int StreamServices_RequestCancelTransfer(Handle transfer, Handle user) = 0;
    virtual int StreamServices_NotCancelTransfer(Handle transfer) = 0;
    virtual int StreamServices_StartTransfer(Handle transfer) = 0;
    virtual int StreamServices_NotStartTransfer(Handle transfer) = 0;
    virtual int StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) = 0;
    virtual int StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) = 0;
    virtual int StreamServices_CancelTransfer(Handle transfer) = 0;
    virtual int StreamServices_ApplyDataTransfer(Handle transfer) = 0;
    virtual int StreamServices_EnableTransfer(Handle transfer, bool enable) = 0;

    // ---- single services ----
    virtual int DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId event,
                                                                   DesktopPartCallback handler, void* context) = 0;
    // Three plain ints precede the modifiers, so the compiler cannot notice a wheel value passed
    // as a coordinate.
    virtual int MouseBasedServices_InjectMouseEvent(int x, int y, int wheel, InputModifier modifiers) = 0;
    virtual int KeyboardBasedServices_InjectKeyboardEvent(int key, int unused, InputModifier modifiers) = 0;
    virtual int XmlBasedServices_SendXmlString(Handle transfer, const std::string& xml) = 0;
    // The rectangles and the title are taken by value, so the caller's own may change or go once
    // the call is made. The window values are 64-bit integers, wide enough for a pointer-sized
    // handle in 32-bit and 64-bit builds.
    virtual int DesksharingServices_CreateInternalViewerInstance(std::uint64_t parent, hx::Rect position,
                                                                 hx::Rect source, std::string title,
                                                                 std::uint64_t& viewer, std::string& error) = 0;

    // ---- blocks, files and the clipboard ----
    virtual int BlockServices_RegisterConnectionEventHandler(Handle connection, EventId event,
                                                             DoubleHandleEventHandler handler, void* context) = 0;
    // With two overloads of this name, the handler type again decides, and a bare nullptr is
    // ambiguous.
    virtual int BlockServices_RegisterConnectionEventHandler(Handle connection, EventId event,
                                                             TripleHandleEventHandler handler, void* context) = 0;
    // The handle written here is the first argument of the block, file and clipboard calls that
    // follow; only the registration of the block information handler does without it.
    virtual int BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) = 0;
    virtual int BlockServices_CancelConnectionToServicePoint(Handle connection) = 0;
    // The parent is the second handle here but the third in BlockServices_MoveBlock. As both are
    // plain Handle parameters, copying the argument order from one call to the other compiles and
    // names the wrong block.
    virtual int BlockServices_CreateDataBlock(Handle connection, Handle parent, const MemoryBlock& data,
                                              const BlockInformation& information, Handle& block) = 0;
    virtual int BlockServices_CreateDirectoryBlock(Handle connection, Handle parent,
                                                   const BlockInformation& information, Handle& block) = 0;
    virtual int BlockServices_CreateLinkBlock(Handle connection, Handle parent, Handle target,
                                              const BlockInformation& information, Handle& block) = 0;
    virtual int BlockServices_DeleteBlock(Handle connection, Handle block) = 0;
    // The whole list gets one batch handle and one int result, so the return value cannot say
    // which block of the list failed.
    virtual int BlockServices_DeleteBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) = 0;
    // Registered per event id and not per connection. The handler is given the block but no
    // connection, so an application with several connections has to keep track of which one a
    // block belongs to.
    virtual int BlockServices_RegisterBlockInfoEventHandler(EventId event, BlockInformationEventHandler handler,
                                                            void* context) = 0;
    virtual int BlockServices_QueryBlockInfo(Handle connection, Handle block) = 0;
    virtual int BlockServices_QueryBlockBatchInfo(Handle connection, const HandleList& blocks, Handle& batch) = 0;
    // There is no out-parameter for the content, so a result of 0 does not mean that the data is
    // at hand.
    virtual int BlockServices_QueryBlockData(Handle connection, Handle block) = 0;
    virtual int BlockServices_QueryBlockBatchData(Handle connection, const HandleList& blocks, Handle& batch) = 0;
    virtual int BlockServices_ChangeDataBlockData(Handle connection, Handle block, const MemoryBlock& data) = 0;
    virtual int BlockServices_MoveBlock(Handle connection, Handle block, Handle parent) = 0;
    virtual int BlockServices_MoveBlockBatch(Handle connection, const HandleList& blocks, Handle parent,
                                             Handle& batch) = 0;
    virtual int BlockServices_DuplicateBlock(Handle connection, Handle block, Handle parent, Handle& copy) = 0;
    virtual int BlockServices_DuplicateBlockBatch(Handle connection, const HandleList& blocks, Handle parent,
                                                  Handle& batch) = 0;
    virtual int BlockServices_LockBlock(Handle connection, Handle block) = 0;
    virtual int BlockServices_LockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) = 0;
    virtual int BlockServices_UnlockBlock(Handle connection, Handle block) = 0;
    virtual int BlockServices_UnlockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) = 0;
    // The token is passed as a counted pointer by value: the call holds a reference of its own,
    // and the caller may drop its reference as soon as the call has returned.
    virtual int FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent, Handle& block,
                                            hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual int FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent, Handle& block,
                                                 hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual int FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string path,
                                                      hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual int ClipboardService_MountLocalClipboard(Handle connection, Handle parent, Handle& block) = 0;
    virtual int ClipboardService_ApplyClipboardData(Handle connection, Handle block) = 0;
    virtual int BlockServices_UnmountBlock(Handle connection, Handle block) = 0;

    // ---- users and shareable windows ----
    virtual int UserManagement_QueryAllUsers() = 0;
    virtual int UserManagement_QueryUserInformation(Handle user) = 0;
    virtual int UserManagement_RegisterUserInformationEventHandler(EventId event, UserInformationEventHandler handler,
                                                                   void* context) = 0;
    virtual int ApplicationManagement_SystemSettingTuningOn(int settings) = 0;
    virtual int ApplicationManagement_SystemSettingTuningOff() = 0;
    // The list is a snapshot. A window can close before BlockServices or window calls use its
    // handle, so check the result of each ApplicationManagement_GetWindowInformation call.
    virtual int ApplicationManagement_GetWindowList(HandleList& windows) = 0;
    virtual int ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& information) = 0;
    virtual int ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool remoteControl) = 0;
    // Four pairs of offset and scale, in the order red, green, blue, alpha. Offsets are int and
    // scales float, and the conversion between them is implicit: a scale of 0.5 passed in an
    // offset's place arrives as 0.
    virtual int ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redScale, int greenOffset,
                                                          float greenScale, int blueOffset, float blueScale,
                                                          int alphaOffset, float alphaScale) = 0;
    virtual int ApplicationManagement_SetWindowReplacement(Handle window, const std::string& picture) = 0;
    virtual int ApplicationManagement_HideWindow(Handle window) = 0;
    virtual int ApplicationManagement_ShowWindow(Handle window) = 0;

    // ---- properties, session logging and accessors ----
    virtual int SetPropertyAsString(const std::string& name, const std::string& value) = 0;
    virtual int GetPropertyAsString(const std::string& name, std::string& value) const = 0;
    // FacadeProperties, which holds the facade's own properties, reports 0 even when the store
    // refuses a key. To learn whether a value was taken, read it back.
    virtual int SetPropertyAsInt(const std::string& name, int value) = 0;
    virtual int GetPropertyAsInt(const std::string& name, int& value) const = 0;
    virtual int SessionLogging_CreateLogAndRecording(const std::string& name, std::string& file) = 0;
    virtual int SessionLogging_CloseLogAndRecording() = 0;
    virtual int SessionLogging_StartStopRecording(bool start) = 0;
    virtual int SessionLogging_LogUserAction(UserInformation user, const std::string& action) = 0;
    virtual int SessionLogging_LogSessionComment(const std::string& author, const std::string& comment, int kind) = 0;
    // The result is an input here: it is the outcome of the transfer being logged, while the
    // outcome of the logging call is the returned int.
    virtual int SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to,
                                               const BlockInformation& block, hx::ErrorID result) = 0;
    virtual int SessionLogging_LogXmlString(const std::string& xml) = 0;
    // A raw pointer gives the caller no share in the object's lifetime, in contrast to the counted
    // pointers returned by the last two accessors.
    virtual al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() = 0;
    virtual al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() = 0;
    virtual VirtualMouseManager* GetVirtualMouseManager() = 0;
    // Null here.
    virtual hx::configuration::PropertyStoreInterface* GetPropertyStore() { return nullptr; }
    // Empty here.
    virtual std::string GetConnectionString() { return std::string(); }
    // Does nothing here.
    virtual void InjectConnectionString(const std::string&) {}
    // False here.
    virtual bool CurrentIsInternalZeltoThread() { return false; }
    // Pure, while CurrentIsInternalZeltoThread has a default: an implementation that does not
    // override that one reports false even on the internal thread. The difference matters to code
    // that waits for an event, because handlers run on this thread and a wait on it blocks the
    // very delivery it is waiting for.
    virtual hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() = 0;
    // Always empty in this system.
    virtual hx::smart_ptr::Ptr<hx::smart_ptr::Obj> GetInternalAppServerConnector() = 0;
};

}  // namespace zelto
