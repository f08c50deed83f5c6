// The conference-access interface: a class that overrides every pure
// operation compiles and links, calls through the interface reach it, and
// the four operations with defaults keep them when not overridden.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelto/FlatInterfaceFacade.h"

// Inside namespace zelto, so the overrides name its types as the interface does.
namespace zelto {
namespace {

// Every pure operation, counting its calls.
class InterfaceEveryOperation : public zelto::FlatInterfaceFacade {
public:
    // Counted operations add one to a shared counter and return the new total, so the third
    // counted call answers 3 whichever operation it is. A test can thus see from the answer that
    // the call arrived and that no other counted operation ran in between.
    int Uninit() override { return ++mCalls; }
    // The parameters are unnamed because nothing reads them. The override keyword makes the
    // compiler reject a signature that differs from the interface, so a changed operation there
    // shows up here as a build error.
    int DownloadComponentApplicationUpdate(int, int, int, int, const std::string&, const std::string&) override {
        return ++mCalls;
    }
    int InstallComponentApplicationUpdate(const std::string&, const std::string&) override { return ++mCalls; }
    // This overload and the next differ only in the type of the handler. The caller's function
    // selects one of them, and a bare nullptr as handler would be ambiguous.
    int RegisterEventHandler(EventId, SingleHandleEventHandler, void*, bool) override { return ++mCalls; }
    int RegisterEventHandler(EventId, DoubleHandleEventHandler, void*, bool) override { return ++mCalls; }
    // Memory-block and handle-list handlers have operation names of their own, so no overload has
    // to be chosen for them.
    int RegisterMemoryBlockEventHandler(EventId, MemoryBlockEventHandler, void*) override { return ++mCalls; }
    int RegisterHandleListEventHandler(EventId, HandleListEventHandler, void*) override { return ++mCalls; }
    // The block is never looked at, so even a length the real facade refuses would be counted
    // here.
    int SendCustomMessage(Handle, const MemoryBlock&) override { return ++mCalls; }
    int ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&) override {
        return ++mCalls;
    }
    // The answers are counts, not error codes. Where callers take 0 for success, every answer from
    // this class would look like a failure, since the first call already returns 1.
    int SessionManagement_CreateSession(const SessionSettings&, const UserInformation&,
                                        const ConnectionSettings&) override {
        return ++mCalls;
    }
    int SessionManagement_CloseSession() override { return ++mCalls; }
    // Has the same parameters as creating a session. The count shows that some operation was
    // reached but not which one, so a mix-up of the two would go unnoticed.
    int SessionManagement_EnterSession(const SessionSettings&, const UserInformation&,
                                       const ConnectionSettings&) override {
        return ++mCalls;
    }
    int SessionManagement_ExitSession() override { return ++mCalls; }
    int SessionManagement_DisconnectUser(Handle) override { return ++mCalls; }
    // Takes the connection settings first and the session settings second, the reverse of creating
    // and entering a session.
    int SessionManagement_DetectConnectionSettings(const ConnectionSettings&, const SessionSettings&) override {
        return ++mCalls;
    }
    int SessionManagement_QuerySessionInformation() override { return ++mCalls; }
    int SessionManagement_RegisterSessionInformationEventHandler(EventId, SessionInformationEventHandler,
                                                                 void*) override {
        return ++mCalls;
    }
    int SessionManagement_SetSessionPassword(const std::string&, bool) override { return ++mCalls; }
    int SessionManagement_SetEncryptionKey(const std::string&, bool) override { return ++mCalls; }
    int SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginRequestEventHandler, void*) override {
        return ++mCalls;
    }
    int SessionManagement_SetProxyLoginData(const ProxyLoginSettings&, bool) override { return ++mCalls; }
    // The settings are an output that is left as the caller passed it; only the count is
    // meaningful.
    int SessionManagement_GetLastConnectionSettings(ConnectionSettings&) override { return ++mCalls; }
    // The room handle is an output too and is not assigned, so a caller must not take it for a
    // created room.
    int RoomManagement_CreateRoom(const std::string&, Handle&, bool) override { return ++mCalls; }
    int RoomManagement_CloseRoom(Handle) override { return ++mCalls; }
    int RoomManagement_QueryRoomInformation(Handle) override { return ++mCalls; }
    int RoomManagement_RegisterRoomInformationEventHandler(EventId, RoomInformationEventHandler, void*) override {
        return ++mCalls;
    }
    int RoomManagement_RegisterRoomEventHandler(Handle, EventId, DoubleHandleEventHandler, void*) override {
        return ++mCalls;
    }
    int ServicePointManagement_CreateServicePoint(Handle, const std::string&, ServiceTypeId, Handle&) override {
        return ++mCalls;
    }
    int ServicePointManagement_CloseServicePoint(Handle) override { return ++mCalls; }
    int ServicePointManagement_QueryServicePointInformation(Handle) override { return ++mCalls; }
    int ServicePointManagement_RegisterServicePointInformationEventHandler(EventId, ServicePointInformationEventHandler,
                                                                           void*) override {
        return ++mCalls;
    }
    // Shares its name with the next operation. A handler for two handles selects this one, a
    // handler for three handles the other.
    int ServicePointManagement_RegisterServicePointEventHandler(Handle, EventId, DoubleHandleEventHandler,
                                                                void*) override {
        return ++mCalls;
    }
    int ServicePointManagement_RegisterServicePointEventHandler(Handle, EventId, TripleHandleEventHandler,
                                                                void*) override {
        return ++mCalls;
    }
    // Adds nothing to the list, so a caller sees whatever the list held before.
    int Services_GetServices(std::vector<ServiceTypeId>&) override { return ++mCalls; }
    int Services_GetServiceInformation(ServiceTypeId, ServiceInformation&) override { return ++mCalls; }
    // Properties are set and read under separate names for text and numbers, so the type of the
    // value never picks the operation.
    int Services_SetServicePropertyAsString(Handle, const std::string&, const std::string&) override {
        return ++mCalls;
    }
    int Services_SetServicePropertyAsInt(Handle, const std::string&, int) override { return ++mCalls; }
    int Services_GetServicePropertyAsString(Handle, const std::string&, std::string&) override { return ++mCalls; }
    int Services_GetServicePropertyAsInt(Handle, const std::string&, int&) override { return ++mCalls; }
    // The requests to and from a service point have identical parameters, so only the name carries
    // the direction.
    int StreamServices_RequestTransferToServicePoint(Handle, Handle, Handle&) override { return ++mCalls; }
    int StreamServices_RequestTransferFromServicePoint(Handle, Handle, Handle&) override { return ++mCalls; }
    // Takes two handles, while cancelling a transfer directly takes one.
    int StreamServices_RequestCancelTransfer(Handle, Handle) override { return ++mCalls; }
    int StreamServices_NotCancelTransfer(Handle) override { return ++mCalls; }
    int StreamServices_StartTransfer(Handle) override { return ++mCalls; }
    int StreamServices_NotStartTransfer(Handle) override { return ++mCalls; }
    int StreamServices_StartTransferToServicePoint(Handle, Handle&) override { return ++mCalls; }
    int StreamServices_StartTransferFromServicePoint(Handle, Handle&) override { return ++mCalls; }
    int StreamServices_CancelTransfer(Handle) override { return ++mCalls; }
    int StreamServices_ApplyDataTransfer(Handle) override { return ++mCalls; }
    int StreamServices_EnableTransfer(Handle, bool) override { return ++mCalls; }
    int DesktopTransferService_RegisterDesktopPartCallback(Handle, EventId, DesktopPartCallback, void*) override {
        return ++mCalls;
    }
    int MouseBasedServices_InjectMouseEvent(int, int, int, InputModifier) override { return ++mCalls; }
    int KeyboardBasedServices_InjectKeyboardEvent(int, int, InputModifier) override { return ++mCalls; }
    int XmlBasedServices_SendXmlString(Handle, const std::string&) override { return ++mCalls; }
    // The rectangles and the text are passed by value, so their full definitions must be known
    // here; a forward declaration would not do. The last two parameters are outputs and stay
    // unchanged.
    int DesksharingServices_CreateInternalViewerInstance(std::uint64_t, hx::Rect, hx::Rect, std::string, std::uint64_t&,
                                                         std::string&) override {
        return ++mCalls;
    }
    // Overloaded by handler type like the service point registration: two handles here, three in
    // the next one.
    int BlockServices_RegisterConnectionEventHandler(Handle, EventId, DoubleHandleEventHandler, void*) override {
        return ++mCalls;
    }
    int BlockServices_RegisterConnectionEventHandler(Handle, EventId, TripleHandleEventHandler, void*) override {
        return ++mCalls;
    }
    int BlockServices_StartConnectionToServicePoint(Handle, Handle&) override { return ++mCalls; }
    int BlockServices_CancelConnectionToServicePoint(Handle) override { return ++mCalls; }
    int BlockServices_CreateDataBlock(Handle, Handle, const MemoryBlock&, const BlockInformation&, Handle&) override {
        return ++mCalls;
    }
    int BlockServices_CreateDirectoryBlock(Handle, Handle, const BlockInformation&, Handle&) override {
        return ++mCalls;
    }
    // Takes three handles in a row before the block information. They share one type, so the
    // compiler cannot notice swapped arguments.
    int BlockServices_CreateLinkBlock(Handle, Handle, Handle, const BlockInformation&, Handle&) override {
        return ++mCalls;
    }
    int BlockServices_DeleteBlock(Handle, Handle) override { return ++mCalls; }
    // A batch counts as one call whatever its length: a list of three handles raises the counter
    // by one, and so does an empty list.
    int BlockServices_DeleteBlockBatch(Handle, const HandleList&, Handle&) override { return ++mCalls; }
    int BlockServices_RegisterBlockInfoEventHandler(EventId, BlockInformationEventHandler, void*) override {
        return ++mCalls;
    }
    int BlockServices_QueryBlockInfo(Handle, Handle) override { return ++mCalls; }
    int BlockServices_QueryBlockBatchInfo(Handle, const HandleList&, Handle&) override { return ++mCalls; }
    int BlockServices_QueryBlockData(Handle, Handle) override { return ++mCalls; }
    int BlockServices_QueryBlockBatchData(Handle, const HandleList&, Handle&) override { return ++mCalls; }
    int BlockServices_ChangeDataBlockData(Handle, Handle, const MemoryBlock&) override { return ++mCalls; }
    // Moving has no output handle, whereas duplicating one block has one as its last parameter.
    int BlockServices_MoveBlock(Handle, Handle, Handle) override { return ++mCalls; }
    int BlockServices_MoveBlockBatch(Handle, const HandleList&, Handle, Handle&) override { return ++mCalls; }
    int BlockServices_DuplicateBlock(Handle, Handle, Handle, Handle&) override { return ++mCalls; }
    int BlockServices_DuplicateBlockBatch(Handle, const HandleList&, Handle, Handle&) override { return ++mCalls; }
    int BlockServices_LockBlock(Handle, Handle) override { return ++mCalls; }
    int BlockServices_LockBlockBatch(Handle, const HandleList&, Handle&) override { return ++mCalls; }
    int BlockServices_UnlockBlock(Handle, Handle) override { return ++mCalls; }
    int BlockServices_UnlockBlockBatch(Handle, const HandleList&, Handle&) override { return ++mCalls; }
    // The path is a constant reference here but a plain value in the directory and download
    // operations. Each form has to match the interface exactly, or the function would no longer
    // override it.
    int FileServices_MountLocalFile(Handle, const std::string&, Handle, Handle&,
                                    hx::smart_ptr::Ptr<hx::UserToken>) override {
        return ++mCalls;
    }
    int FileServices_MountLocalDirectory(Handle, std::string, Handle, Handle&,
                                         hx::smart_ptr::Ptr<hx::UserToken>) override {
        return ++mCalls;
    }
    int FileServices_DownloadBlockToLocalFile(Handle, Handle, std::string, hx::smart_ptr::Ptr<hx::UserToken>) override {
        return ++mCalls;
    }
    int ClipboardService_MountLocalClipboard(Handle, Handle, Handle&) override { return ++mCalls; }
    int ClipboardService_ApplyClipboardData(Handle, Handle) override { return ++mCalls; }
    int BlockServices_UnmountBlock(Handle, Handle) override { return ++mCalls; }
    int UserManagement_QueryAllUsers() override { return ++mCalls; }
    int UserManagement_QueryUserInformation(Handle) override { return ++mCalls; }
    int UserManagement_RegisterUserInformationEventHandler(EventId, UserInformationEventHandler, void*) override {
        return ++mCalls;
    }
    int ApplicationManagement_SystemSettingTuningOn(int) override { return ++mCalls; }
    int ApplicationManagement_SystemSettingTuningOff() override { return ++mCalls; }
    int ApplicationManagement_GetWindowList(HandleList&) override { return ++mCalls; }
    int ApplicationManagement_GetWindowInformation(Handle, WindowInformation&) override { return ++mCalls; }
    // The view mode and the flag are ignored, so any combination is counted alike.
    int ApplicationManagement_SetWindowAccessMode(Handle, ViewMode, bool) override { return ++mCalls; }
    // Integers and floats alternate in four pairs. The two types convert into each other
    // implicitly, so swapped arguments would still compile.
    int ApplicationManagement_SetWindowColoration(Handle, int, float, int, float, int, float, int, float) override {
        return ++mCalls;
    }
    int ApplicationManagement_SetWindowReplacement(Handle, const std::string&) override { return ++mCalls; }
    int ApplicationManagement_HideWindow(Handle) override { return ++mCalls; }
    int ApplicationManagement_ShowWindow(Handle) override { return ++mCalls; }
    int SetPropertyAsString(const std::string&, const std::string&) override { return ++mCalls; }
    // Constant in the interface, so it must be constant here as well, yet it still counts; this is
    // why the counter is mutable.
    int GetPropertyAsString(const std::string&, std::string&) const override { return ++mCalls; }
    int SetPropertyAsInt(const std::string&, int) override { return ++mCalls; }
    int GetPropertyAsInt(const std::string&, int&) const override { return ++mCalls; }
    int SessionLogging_CreateLogAndRecording(const std::string&, std::string&) override { return ++mCalls; }
    int SessionLogging_CloseLogAndRecording() override { return ++mCalls; }
    int SessionLogging_StartStopRecording(bool) override { return ++mCalls; }
    // Takes the user by value, unlike the file-transfer entry, which takes both users by constant
    // reference.
    int SessionLogging_LogUserAction(UserInformation, const std::string&) override { return ++mCalls; }
    int SessionLogging_LogSessionComment(const std::string&, const std::string&, int) override { return ++mCalls; }
    int SessionLogging_LogFileTransfer(const UserInformation&, const UserInformation&, const BlockInformation&,
                                       hx::ErrorID) override {
        return ++mCalls;
    }
    int SessionLogging_LogXmlString(const std::string&) override { return ++mCalls; }
    // From here on the operations return objects instead of codes. They answer null and do not
    // count, so calling them leaves the running total as it was.
    al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() override { return nullptr; }
    al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() override { return nullptr; }
    VirtualMouseManager* GetVirtualMouseManager() override { return nullptr; }
    // The empty braces build a smart pointer that holds nothing, the counterpart of the null
    // pointers above.
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override { return {}; }
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> GetInternalAppServerConnector() override { return {}; }

    // Starts at 0, so the first counted call answers 1. It is a plain integer without a lock, so
    // calls must come from one thread at a time.
    mutable int mCalls = 0;
};

// Does nothing and is never called, since the class stores no handlers. Its signature alone
// matters: it selects the single-handle overload.
void InterfaceSingleHandler(FlatInterfaceFacade*, Handle, EventId, hx::ErrorID, void*) {}

}  // namespace
}  // namespace zelto

TEST(FlatInterfaceFacadeTest, EveryPureOperationCanBeOverriddenAndTheDefaultsHold) {
    // This line is a check in itself: the class could not be instantiated if one pure operation
    // were left without an override.
    zelto::InterfaceEveryOperation facade;
    // The calls go through the base reference, so they reach the class by virtual dispatch as a
    // user of the interface would make them.
    zelto::FlatInterfaceFacade& face = facade;
    EXPECT_EQ(face.Uninit(), 1);
    zelto::Handle room;
    EXPECT_EQ(face.RoomManagement_CreateRoom("Main", room, false), 2);
    // Answers 3 because closing the facade and creating the room were counted before it. The order
    // of these calls is part of the expected values, so inserting a counted call shifts every
    // later number.
    EXPECT_EQ(face.RegisterEventHandler(4, &zelto::InterfaceSingleHandler, nullptr, true), 3);
    int value = 0;
    // Runs through the constant getter. The value passed in stays 0, as only the count is
    // produced.
    EXPECT_EQ(face.GetPropertyAsInt("public:x", value), 4);
    EXPECT_EQ(face.GetVirtualMouseManager(), nullptr);

    // From here to the last thread check the interface's own bodies run, since the class overrides
    // none of these four operations.
    EXPECT_EQ(face.GetPropertyStore(), nullptr);
    EXPECT_EQ(face.GetConnectionString(), "");
    // The text is well formed and not empty, so the empty string read back afterwards shows that
    // it was dropped and not that nothing was given.
    face.InjectConnectionString("--SessionId \"12345678\"");
    EXPECT_EQ(face.GetConnectionString(), "") << "the default injection does nothing";
    // The default answers false although no internal thread exists at all; a facade that has one
    // must override it.
    EXPECT_FALSE(face.CurrentIsInternalZeltoThread());
    // Still 4, from closing, creating the room, registering and reading the property. Neither the
    // null getter nor the four defaults reached a counted operation.
    EXPECT_EQ(facade.mCalls, 4);
}
