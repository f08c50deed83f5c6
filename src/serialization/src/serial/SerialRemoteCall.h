#pragma once
// Remote calls of the binary object model. A call is a member object of the
// class that receives it: a serial object of kind 1 whose only fields are
// the call's arguments. The sender points the member at its argument values
// and calls Update; the peer's copy of the member reads them and calls the
// owner's handler, on the delivering thread, under the domain lock.
//
// Declaring a call (the owner's domain must exist when the member is built):
//
//   class Pointer : public sl::SerialDomain {
//       sl::SerialRemoteCall_2<Pointer, std::int32_t, std::string> mMoveRMI;
//       void HandleRpcMove(std::int32_t& x, std::string& label);
//   public:
//       Pointer() : SerialDomain(3, 0xFFFFFFFF), mMoveRMI(this, this, &Pointer::HandleRpcMove) {}
//       int Serialize(sl::SerialScatterGather& p) const override { return SerializeStaticObject(mMoveRMI, p); }
//       int Deserialize(sl::SerialScatterGather& p) override { return DeserializeStaticObject(mMoveRMI, p); }
//       void Move(std::int32_t x, const std::string& label) { mMoveRMI.Call(-1, x, label); }
//   };
//
// Argument coding, in declaration order with no tags: bool one byte (any
// non-zero byte reads as true), arithmetic types and enums their bytes
// little-endian, strings and byte lists a 32-bit length and the bytes,
// handles two 32-bit words, and classes with Serialize/Deserialize over a
// packet buffer through those. A short packet is refused before the handler.

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ErrorID.h"
#include "serial/Serial.h"
#include "serial/SerialDomain.h"
#include "stack/SerialScatterGather.h"

namespace sl {

// The coding of one remote-call argument type.
template <class T, class Enable = void>
struct SerialArgument {
    // Classes that code themselves.
    static void Write(SerialScatterGather& packet, const T& value) { value.Serialize(packet); }
    static void Read(SerialScatterGather& packet, T& value) { value.Deserialize(packet); }
};

template <>
struct SerialArgument<bool> {
    static void Write(SerialScatterGather& packet, const bool& value) {
        const std::uint8_t byte = value ? 1 : 0;
        packet << std::pair<const void*, unsigned int>(&byte, 1);
    }
    static void Read(SerialScatterGather& packet, bool& value) {
        std::uint8_t byte = 0;
        packet >> std::pair<void*, unsigned int>(&byte, 1);
        if (!packet.Failed()) value = byte != 0;
    }
};

// Arithmetic types and enums: their bytes, little-endian (the host order).
template <class T>
struct SerialArgument<T, typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value>::type> {
    static void Write(SerialScatterGather& packet, const T& value) {
        packet << std::pair<const void*, unsigned int>(&value, sizeof(T));
    }
    static void Read(SerialScatterGather& packet, T& value) {
        T read = T();
        packet >> std::pair<void*, unsigned int>(&read, sizeof(T));
        if (!packet.Failed()) value = read;
    }
};

// Types the packet buffer codes itself.
template <class T>
struct SerialPacketArgument {
    static void Write(SerialScatterGather& packet, const T& value) { packet << value; }
    static void Read(SerialScatterGather& packet, T& value) { packet >> value; }
};
template <>
struct SerialArgument<std::string> : SerialPacketArgument<std::string> {};
template <>
struct SerialArgument<hx::mem::MemoryAtomList> : SerialPacketArgument<hx::mem::MemoryAtomList> {};
template <>
struct SerialArgument<zelto::Handle> : SerialPacketArgument<zelto::Handle> {};

class SerialRemoteCallBase : public Serial {
public:
    // 0: plain member; 1: its packets carry the attribute flag.
    enum AttributeDef { kPlain = 0, kFlagged = 1 };

    // Kind 1; with a domain, transport properties of its own at the
    // domain's current priority level.
    explicit SerialRemoteCallBase(SerialDomain* domain);
    ~SerialRemoteCallBase() override {}

    std::uint16_t GetClassId() const override { return SerialRemoteCallBase_fullId.first; }
    const std::string& GetName() const override { return SerialRemoteCallBase_fullId.second; }
    int Serialize(SerialScatterGather&) const override { return 0; }
    int Deserialize(SerialScatterGather&) override { return 0; }

    // The registered factory.
    static Serial* CreateObject(SerialDomain* domain);
    static const FullId SerialRemoteCallBase_fullId;
};

template <int Attribute>
class SerialRemoteCallTemplate : public SerialRemoteCallBase {
public:
    explicit SerialRemoteCallTemplate(SerialDomain* domain) : SerialRemoteCallBase(domain) {
        if (Attribute == kFlagged) mPacketFlag = true;
    }

    // Sends the member to every sink (-1) or to one sink channel. Without a
    // domain or before the domain has numbered the member:
    // sl_ConnectionClosed and nothing is sent.
    int Update(std::int32_t sinkChannel) {
        if (!mDomain || mSendId == kNoId) return hx::sl_ConnectionClosed;
        if (sinkChannel == -1) return mDomain->Send(*this);
        return mDomain->Send(*this, static_cast<int>(sinkChannel));
    }
};

// A remote call over owner O with the argument types Args.
template <class O, int Attribute, class... Args>
class SerialRemoteCall : public SerialRemoteCallTemplate<Attribute> {
public:
    typedef void (O::*Handler)(Args&...);

    SerialRemoteCall(SerialDomain* domain, O* owner, Handler handler)
        : SerialRemoteCallTemplate<Attribute>(domain), mHandler(handler), mOwner(owner), mArguments() {}

    // Points the member at the values of the call to send.
    void SetArguments(const Args&... values) { mArguments = std::make_tuple(&values...); }

    // Sends one call with these values to every sink (-1) or one sink
    // channel; under the domain lock, so calls from several threads do not
    // mix their arguments.
    int Call(std::int32_t sinkChannel, const Args&... values) {
        hx::threading::Lock lock(this->GetDomainLock());
        SetArguments(values...);
        const int result = this->Update(sinkChannel);
        mArguments = std::tuple<const Args*...>();
        return result;
    }

    // Writes the arguments only when the domain is sending this call.
    int Serialize(SerialScatterGather& packet) const override {
        SerialDomain* domain = this->mDomain;
        if (!domain || !domain->mCallArgumentsPending) return 0;
        domain->mCallArgumentsPending = false;
        if (!AllSet(std::index_sequence_for<Args...>())) {
            packet.mResult = hx::sl_DataContentError;
            return packet.mResult;
        }
        WriteAll(packet, std::index_sequence_for<Args...>());
        return packet.mResult;
    }

    // Reads the arguments and runs the handler only when the domain is
    // receiving this call; a short packet runs nothing.
    int Deserialize(SerialScatterGather& packet) override {
        SerialDomain* domain = this->mDomain;
        if (!domain || !domain->mInvokeOnReceive) return 0;
        domain->mInvokeOnReceive = false;
        std::tuple<typename std::decay<Args>::type...> values;
        ReadAll(packet, values, std::index_sequence_for<Args...>());
        if (packet.Failed()) return packet.mResult;
        Invoke(values, std::index_sequence_for<Args...>());
        return 0;
    }

private:
    template <std::size_t... I>
    bool AllSet(std::index_sequence<I...>) const {
        bool set = true;
        (void)std::initializer_list<int>{(set = set && std::get<I>(mArguments) != nullptr, 0)...};
        return set;
    }
    template <std::size_t... I>
    void WriteAll(SerialScatterGather& packet, std::index_sequence<I...>) const {
        (void)std::initializer_list<int>{
            (SerialArgument<typename std::decay<Args>::type>::Write(packet, *std::get<I>(mArguments)), 0)...};
    }
    template <class Tuple, std::size_t... I>
    static void ReadAll(SerialScatterGather& packet, Tuple& values, std::index_sequence<I...>) {
        (void)std::initializer_list<int>{
            (SerialArgument<typename std::decay<Args>::type>::Read(packet, std::get<I>(values)), 0)...};
    }
    template <class Tuple, std::size_t... I>
    void Invoke(Tuple& values, std::index_sequence<I...>) {
        if (mOwner && mHandler) (mOwner->*mHandler)(std::get<I>(values)...);
    }

    Handler mHandler;
    O* mOwner;
    std::tuple<const Args*...> mArguments;
};

// The numbered forms: owner, the argument types, the attribute kind.
template <class O, int K = 0>
using SerialRemoteCall_0 = SerialRemoteCall<O, K>;
template <class O, class A1, int K = 0>
using SerialRemoteCall_1 = SerialRemoteCall<O, K, A1>;
template <class O, class A1, class A2, int K = 0>
using SerialRemoteCall_2 = SerialRemoteCall<O, K, A1, A2>;
template <class O, class A1, class A2, class A3, int K = 0>
using SerialRemoteCall_3 = SerialRemoteCall<O, K, A1, A2, A3>;
template <class O, class A1, class A2, class A3, class A4, int K = 0>
using SerialRemoteCall_4 = SerialRemoteCall<O, K, A1, A2, A3, A4>;
template <class O, class A1, class A2, class A3, class A4, class A5, int K = 0>
using SerialRemoteCall_5 = SerialRemoteCall<O, K, A1, A2, A3, A4, A5>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, int K = 0>
using SerialRemoteCall_6 = SerialRemoteCall<O, K, A1, A2, A3, A4, A5, A6>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7, int K = 0>
using SerialRemoteCall_7 = SerialRemoteCall<O, K, A1, A2, A3, A4, A5, A6, A7>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, int K = 0>
using SerialRemoteCall_8 = SerialRemoteCall<O, K, A1, A2, A3, A4, A5, A6, A7, A8>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
          int K = 0>
using SerialRemoteCall_9 = SerialRemoteCall<O, K, A1, A2, A3, A4, A5, A6, A7, A8, A9>;

}  // namespace sl
