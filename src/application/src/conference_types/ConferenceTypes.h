#pragma once
// The value types of the conference commands and of the application's
// handlers: plain values that own their strings and lists (a byte block's
// payload excepted, see MemoryBlock). Their wire forms inside a remote call
// are drawn in al/ConferenceValueCoding.h; the user record, which is also a
// reflected object, is in UserInformation.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "handles/Handle.h"

namespace zelto {

// An event number, delivered with a handle and an error code.
typedef std::uint32_t EventId;
// A service type: 1 desktop transfer, 2 mouse transfer, 3 remote control, 4
// pointing mouse, 5 clipboard, 7 file transfer, 9 and 10 XML transfer with
// high and low priority.
typedef std::uint32_t ServiceTypeId;
// The id of the application that enters a session.
typedef std::uint32_t ApplicationId;
// A list of handles: on the wire a 16-bit count and 8 bytes per handle.
typedef std::vector<Handle> HandleList;

// The most handles a list and the most bytes a byte block may hold on the
// wire: their counts travel as signed 16-bit values.
constexpr std::int32_t kMaxWireCount = 32767;

// What a session entry or creation carries besides the user record.
struct SessionSettings {
    // mApplicationIdTag holds this when mApplicationId is set.
    static constexpr std::uint32_t kApplicationIdTag = 0x082416F3;

    std::string mSessionId;
    std::string mReservedText;
    std::string mSessionPassword;
    // Used by the session entry itself; an empty string travels in its place.
    std::string mConnectionPassword;
    std::uint32_t mEntryValue = 0;
    std::uint32_t mApplicationIdTag = 0;
    ApplicationId mApplicationId = 0;
    std::uint32_t mReservedValue1 = 0;
    std::uint32_t mReservedValue2 = 0;
    // Not on the wire: 1 and 3 choose the session-id type of the route.
    std::uint32_t mSessionIdType = 0;
    std::string mExtraText1;
    std::string mExtraText2;
};

// The answer to a session query.
struct SessionInformation {
    std::string mSessionId;
    HandleList mRooms;
    HandleList mSessionHandles2;
    std::uint32_t mSessionValue = 0;
    std::string mSessionText;
};

// The answer to a room query.
struct RoomInformation {
    HandleList mServicePoints;
    HandleList mRoomHandles2;
    Handle mElementHandle;
    std::string mRoomName;
    bool mRoomFlag = false;
    std::string mRoomText;
};

// The answer to a service-point query. A and B, and C and D, are pairs of
// lists of one length: entry i of one belongs with entry i of the other.
struct ServicePointInformation {
    HandleList mHandleListA;
    HandleList mHandleListB;
    HandleList mHandleListC;
    HandleList mHandleListD;
    std::uint32_t mValue1 = 0;
    std::uint32_t mValue2 = 0;
    Handle mHandle1;
    Handle mElementHandle;
    ServiceTypeId mServiceType = 0;
    bool mFlag1 = false;
    bool mFlag2 = false;
    std::string mServicePointName;
    std::string mServicePointText;
};

// The description of a shared block (a file, a directory or clipboard
// content). The first three fields stay local: a received record has 0 there.
struct BlockInformation {
    ServiceTypeId mServiceType = 0;
    // 1 file, 2 directory.
    std::uint32_t mBlockType = 0;
    // Clipboard blocks: when the content was taken, seconds since 1970.
    std::uint32_t mTimeStamp = 0;
    std::uint32_t mSize = 0;
    std::uint32_t mProgress = 0;
    std::string mName;
    Handle mFirstHandle;
    Handle mOwnerHandle;
    Handle mBlockHandle;
    Handle mRelatedHandle;
    std::uint32_t mBlockValue2 = 0;
    std::string mBlockText;
};

namespace detail {

// An allocator whose allocation carries `bytes` more bytes behind what it
// was asked for, and reports where they start: a shared count made through
// it holds a payload in the same allocation.
template <class T>
struct TrailingBytes {
    using value_type = T;
    TrailingBytes(std::size_t n, unsigned char** at) : bytes(n), start(at) {}
    template <class U>
    TrailingBytes(const TrailingBytes<U>& other) : bytes(other.bytes), start(other.start) {}
    T* allocate(std::size_t n) {
        unsigned char* raw = static_cast<unsigned char*>(::operator new(n * sizeof(T) + bytes));
        *start = raw + n * sizeof(T);
        return reinterpret_cast<T*>(raw);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }
    template <class U>
    bool operator==(const TrailingBytes<U>& other) const { return bytes == other.bytes; }
    template <class U>
    bool operator!=(const TrailingBytes<U>& other) const { return bytes != other.bytes; }

    std::size_t bytes;
    unsigned char** start;
};

}  // namespace detail

// A byte block of a custom message. A copy shares the payload: the bytes
// belong to whoever made the block and outlive every copy in use. A block
// read from the wire owns its payload (Adopt), and its copies keep it; a
// block over bytes of another object can keep that object (Keep). Blocks
// that are sent hold 0 to 32767 bytes.
struct MemoryBlock {
    MemoryBlock() = default;
    MemoryBlock(const void* data, std::int32_t length, const std::string& text = std::string())
        : mData(static_cast<const unsigned char*>(data)), mLength(length), mText(text) {}

    // Takes bytes as the block's own payload.
    void Adopt(std::vector<unsigned char>&& bytes) {
        auto owned = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
        mData = owned->data();
        mLength = static_cast<std::int32_t>(owned->size());
        mOwned = std::move(owned);
    }
    // Takes a copy of length bytes at data as the block's own payload, held
    // in one allocation with the count of its copies.
    void Copy(const void* data, std::int32_t length) {
        unsigned char* bytes = nullptr;
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        std::shared_ptr<const void> owned =
            std::allocate_shared<unsigned char>(detail::TrailingBytes<unsigned char>(n, &bytes));
        if (n) std::memcpy(bytes, data, n);
        mData = bytes;
        mLength = static_cast<std::int32_t>(n);
        mOwned = std::move(owned);
    }
    // Keeps owner, which holds the payload's bytes, as long as a copy lives.
    void Keep(std::shared_ptr<const void> owner) { mOwned = std::move(owner); }

    const unsigned char* mData = nullptr;
    std::int32_t mLength = 0;
    std::string mText;

private:
    std::shared_ptr<const void> mOwned;
};

// A handle list as a remote-call argument.
struct HandleListWrapper {
    HandleList mHandles;
};

// The application's choice of route to the session server.
struct ConnectionSettings {
    // True: the route is detected; the other three fields are not used.
    bool mAutoDetect = false;
    // Host of the web proxy.
    std::string mProxyAddress;
    // Port of the web proxy in decimal digits.
    std::string mProxyPort;
    // True: no proxy.
    bool mDirect = false;
};

// The login data of an application server; this client has none.
struct ApplicationServerLoginData {};

// The access mode of a shareable window.
enum ViewMode : std::int32_t {
    ViewHidden = 0,   // not shown
    ViewOutline = 1,  // the window's shape only
    ViewShown = 2     // shape and content
};

}  // namespace zelto
