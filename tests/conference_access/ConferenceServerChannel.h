/*
 * Turns every call that arrives on the channel into one line of text and keeps the lines in
 * arrival order, so a test can compare plain strings. A handler passes its member's name and
 * arguments to Record, which formats each argument with the ArgText overload for its type and
 * appends the line under a mutex. A test thread blocks in WaitFor until enough lines exist, then
 * reads a copy through Lines. Lines are never removed, so counts run from the channel's
 * construction.
 */
#pragma once
// The server side of the conference-command channel as the tests and the
// fuzz seeds play it, and the journal of the calls a side receives: one
// line per call, the member or operation name and its values
// ("SendAllUsers [] 33 0"). No test framework here: the seed programs of
// the fuzz targets use it too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "al/ConferenceCommandRMI.h"

namespace conference_test {

// Both halves print in hex without padding, as std::hex stays set on the stream: 0x1000000 and 10
// read "1000000,a".
inline std::string ArgText(const zelto::Handle& h) {
    std::ostringstream s;
    s << std::hex << h.first << "," << h.second;
    return s.str();
}
inline std::string ArgText(std::uint32_t v) { return std::to_string(v); }
inline std::string ArgText(hx::ErrorID v) { return std::to_string(static_cast<int>(v)); }
// Without this overload a bool would convert to the integer one and read 1 or 0. A string literal
// would also land here, since pointer to bool beats the conversion to std::string, and would read
// "true"; pass text as std::string.
inline std::string ArgText(bool v) { return v ? "true" : "false"; }
// The quotes keep an empty string visible as ''. Quotes inside the text are not escaped.
inline std::string ArgText(const std::string& v) { return "'" + v + "'"; }
inline std::string ArgText(const zelto::HandleList& list) {
    std::string out = "[";
    // A size above 1 means something already follows the bracket, so the space comes only from the
    // second handle on: "[]", "[1000000,1]", "[1000000,1 1000000,2]".
    for (const zelto::Handle& h : list) out += (out.size() > 1 ? " " : "") + ArgText(h);
    return out + "]";
}
inline std::string ArgText(const zelto::HandleListWrapper& v) { return ArgText(v.mHandles); }
// Only these five fields are written, so a difference in another field does not show in the
// journal. The id and session password have no quotes: with both empty and zero numbers the text
// is "settings(  '' 0 0)", with two spaces.
inline std::string ArgText(const zelto::SessionSettings& v) {
    return "settings(" + v.mSessionId + " " + v.mSessionPassword + " '" + v.mConnectionPassword + "' " +
           std::to_string(v.mApplicationId) + " " + std::to_string(v.mSessionIdType) + ")";
}
inline std::string ArgText(const zelto::UserInformation& v) {
    return "user(" + ArgText(v.mUserHandle) + " " + v.mUserName + " " + std::to_string(v.mUserNumber) + " " +
           v.mCustomXmlData + " " + ArgText(v.mUserExtraHandle) + " " + v.mUserExtraText2 + ")";
}
inline std::string ArgText(const zelto::SessionInformation& v) {
    return "session(" + v.mSessionId + " " + ArgText(v.mRooms) + ")";
}
inline std::string ArgText(const zelto::RoomInformation& v) {
    return "room(" + v.mRoomName + " " + ArgText(v.mServicePoints) + ")";
}
inline std::string ArgText(const zelto::ServicePointInformation& v) {
    return "servicepoint(" + v.mServicePointName + " " + ArgText(v.mHandleListA) + " " + ArgText(v.mHandleListB) + ")";
}
inline std::string ArgText(const zelto::BlockInformation& v) {
    return "block(" + v.mName + " " + std::to_string(v.mSize) + " " + std::to_string(v.mServiceType) + ")";
}
inline std::string ArgText(const zelto::MemoryBlock& v) {
    // Null data counts as an empty payload whatever the length says. Otherwise the length decides
    // the size, so zero bytes inside the data are kept.
    const std::string payload =
        v.mData ? std::string(reinterpret_cast<const char*>(v.mData), static_cast<std::size_t>(v.mLength)) : "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xaf gives digits
    // 10 and 15, "af". The braces matter too: with parentheses the first character would be taken
    // as a repeat count.
    for (unsigned char c : payload) hex += std::string{digits[c >> 4], digits[c & 15]};
    return "bytes(" + hex + " " + v.mText + ")";
}

// Calls received, one line each ("SendAllUsers [] 33 0"), from any thread.
class CallJournal {
public:
    // Overloads for further argument types must stand above this template, because the lookup made
    // from here does not find later ones in this namespace.
    template <class... A>
    void Record(const char* name, const A&... args) {
        // The line is finished before the lock is taken, and nothing refers to the arguments
        // afterwards. The braced list evaluates left to right, which keeps the values in argument
        // order; with no arguments the line is the bare name.
        std::string line = name;
        (void)std::initializer_list<int>{(line += " " + ArgText(args), 0)...};
        std::lock_guard<std::mutex> g(mMutex);
        mLines.push_back(line);
        // Waiters may want different counts, so all of them wake and check their own.
        mCv.notify_all();
    }
    // Waits (bounded) until n lines have come.
    bool WaitFor(std::size_t n) {
        // The count is a total, not a number of new lines: after two calls WaitFor(2) returns at
        // once, and the next call needs WaitFor(3). The predicate also covers lines that came
        // before the wait. False means the time ran out.
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mLines.size() >= n; });
    }
    // Returns a copy, so the caller can walk it while other threads go on recording.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mLines;
    }

private:
    // Mutable so that the const Lines can lock it.
    mutable std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<std::string> mLines;
};

// The server side of the channel, as the tests play it: every call it
// receives, client request or not, goes to the journal.
class ServerChannel : public al::ConferenceCommandRMI, public CallJournal {
public:
    // Disconnects while the handlers and the journal still exist; the journal base is destroyed
    // before the channel base.
    ~ServerChannel() override { disconnect_all(); }

    // Like the other handlers, this one only records and sends no answer; a test that needs a
    // reply has to send it itself.
    void HandleRpcEnterSessionRequest(zelto::SessionSettings& a0, zelto::UserInformation& a1) override {
        Record("EnterSessionRequest", a0, a1);
    }
    void HandleRpcEnterSessionAnswer(Handle& a0, ErrorID& a1) override { Record("EnterSessionAnswer", a0, a1); }
    void HandleRpcRegisterEventHandler(EventId& a0, bool& a1) override { Record("RegisterEventHandler", a0, a1); }
    void HandleRpcSendSingleHandleEvent(Handle& a0, EventId& a1, ErrorID& a2) override {
        Record("SendSingleHandleEvent", a0, a1, a2);
    }
    void HandleRpcSendDoubleHandleEvent(Handle& a0, Handle& a1, Handle& a2, EventId& a3, ErrorID& a4) override {
        Record("SendDoubleHandleEvent", a0, a1, a2, a3, a4);
    }
    void HandleRpcQuerySessionInformation() override { Record("QuerySessionInformation"); }
    void HandleRpcSendSessionInformation(zelto::SessionInformation& a0, EventId& a1, ErrorID& a2) override {
        Record("SendSessionInformation", a0, a1, a2);
    }
    void HandleRpcCloseSession() override { Record("CloseSession"); }
    // A room "first" with handle 3000002,1 and a true flag reads "CreateRoom 'first' 3000002,1
    // true".
    void HandleRpcCreateRoom(std::string& a0, Handle& a1, bool& a2) override { Record("CreateRoom", a0, a1, a2); }
    void HandleRpcCloseRoom(Handle& a0) override { Record("CloseRoom", a0); }
    void HandleRpcQueryRoomInformation(Handle& a0) override { Record("QueryRoomInformation", a0); }
    void HandleRpcSendRoomInformation(Handle& a0, zelto::RoomInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendRoomInformation", a0, a1, a2, a3);
    }
    void HandleRpcRegisterRoomEventHandler(Handle& a0, EventId& a1) override {
        Record("RegisterRoomEventHandler", a0, a1);
    }
    void HandleRpcCreateServicePoint(Handle& a0, std::string& a1, ServiceTypeId& a2, Handle& a3) override {
        Record("CreateServicePoint", a0, a1, a2, a3);
    }
    void HandleRpcSendServicePointType(Handle& a0, ServiceTypeId& a1, EventId& a2, ErrorID& a3) override {
        Record("SendServicePointType", a0, a1, a2, a3);
    }
    void HandleRpcCloseServicePoint(Handle& a0) override { Record("CloseServicePoint", a0); }
    void HandleRpcQueryServicePointInformation(Handle& a0) override { Record("QueryServicePointInformation", a0); }
    void HandleRpcSendServicePointInformation(Handle& a0, zelto::ServicePointInformation& a1, EventId& a2,
                                              ErrorID& a3) override {
        Record("SendServicePointInformation", a0, a1, a2, a3);
    }
    void HandleRpcRegisterServicePointEventHandler(Handle& a0, EventId& a1) override {
        Record("RegisterServicePointEventHandler", a0, a1);
    }
    void HandleRpcRequestTransferToServicePoint(Handle& a0, Handle& a1, Handle& a2) override {
        Record("RequestTransferToServicePoint", a0, a1, a2);
    }
    void HandleRpcRequestTransferFromServicePoint(Handle& a0, Handle& a1, Handle& a2) override {
        Record("RequestTransferFromServicePoint", a0, a1, a2);
    }
    void HandleRpcStartTransferConnection(Handle& a0, Handle& a1, bool& a2) override {
        Record("StartTransferConnection", a0, a1, a2);
    }
    void HandleRpcNotStartTransfer(Handle& a0) override { Record("NotStartTransfer", a0); }
    void HandleRpcRequestCancelTransfer(Handle& a0, Handle& a1) override { Record("RequestCancelTransfer", a0, a1); }
    void HandleRpcCancelTransferConnection(Handle& a0) override { Record("CancelTransferConnection", a0); }
    void HandleRpcNotCancelTransfer(Handle& a0) override { Record("NotCancelTransfer", a0); }
    void HandleRpcDownloadBlock(Handle& a0) override { Record("DownloadBlock", a0); }
    void HandleRpcRemoveBlock(Handle& a0) override { Record("RemoveBlock", a0); }
    void HandleRpcQueryBlockInfo(Handle& a0) override { Record("QueryBlockInfo", a0); }
    void HandleRpcSendBlockInfo(Handle& a0, zelto::BlockInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendBlockInfo", a0, a1, a2, a3);
    }
    void HandleRpcQueryAvailableBlocks(Handle& a0) override { Record("QueryAvailableBlocks", a0); }
    void HandleRpcSendAvailableBlocks(Handle& a0, zelto::HandleListWrapper& a1, EventId& a2, ErrorID& a3) override {
        Record("SendAvailableBlocks", a0, a1, a2, a3);
    }
    void HandleRpcQueryAllUsers() override { Record("QueryAllUsers"); }
    void HandleRpcSendAllUsers(zelto::HandleListWrapper& a0, EventId& a1, ErrorID& a2) override {
        Record("SendAllUsers", a0, a1, a2);
    }
    void HandleRpcQueryUserInformation(Handle& a0) override { Record("QueryUserInformation", a0); }
    void HandleRpcSendUserInformation(Handle& a0, zelto::UserInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendUserInformation", a0, a1, a2, a3);
    }
    // The bytes become hex before the handler returns, so the journal does not depend on the
    // block's buffer. The payload "hi" with an empty text reads "bytes(6869 )".
    void HandleRpcSendCustomMessage(Handle& a0, zelto::MemoryBlock& a1) override {
        Record("SendCustomMessage", a0, a1);
    }
    void HandleRpcSendMemoryBlock(Handle& a0, zelto::MemoryBlock& a1, EventId& a2, ErrorID& a3) override {
        Record("SendMemoryBlock", a0, a1, a2, a3);
    }
    void HandleRpcDisconnectUser(Handle& a0) override { Record("DisconnectUser", a0); }
    // Only notes the request; the connection is not closed here.
    void HandleRpcDoDisconnect(bool& a0) override { Record("DoDisconnect", a0); }
};

}  // namespace conference_test
