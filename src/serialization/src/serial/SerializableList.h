#pragma once
// Object references and lists as remote-call arguments.
//
// An argument of type hx::smart_ptr::Ptr<T> (T a serial class) travels as a
// dynamic-object reference followed by the object's full state (the domain's
// dynamic-object writer and reader). The reader resolves the class id in the
// receiving domain's own creator table only and keeps the object only when
// it is a T, so a peer cannot make an object of another registered class
// inside the argument. An empty reference cannot be written: the send fails.
//
// sl::SerializableList<C> is a list container C that travels as a 16-bit
// little-endian element count and then each element's own coding, in list
// order. The count is read as a signed 16-bit number: lists of more than
// 32,767 elements are refused by the writer (logged, nothing sent), and a
// received count with bit 15 set, or one larger than the bytes that remain,
// marks the packet malformed.

#include <cstdint>
#include <utility>

#include "FullLog.h"
#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"

namespace sl {

template <class C>
class SerializableList : public C {
public:
    using C::C;
    SerializableList() = default;

    // The most elements a list may hold to travel.
    static constexpr std::size_t kMaxCount = 0x7FFF;
};

template <class T>
struct SerialArgument<hx::smart_ptr::Ptr<T>, typename std::enable_if<std::is_base_of<Serial, T>::value>::type> {
    static void Write(SerialScatterGather& packet, const hx::smart_ptr::Ptr<T>& value) {
        if (packet.Failed()) return;
        if (!value || !packet.mDomain) {
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        packet.mDomain->SerializeDynamicObject(*value, packet);
    }
    static void Read(SerialScatterGather& packet, hx::smart_ptr::Ptr<T>& value) {
        if (packet.Failed()) return;
        if (!packet.mDomain) {
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        packet.mDomain->DeserializeDynamicObject(value, packet, true);
    }
};

template <class C>
struct SerialArgument<SerializableList<C>> {
    typedef typename C::value_type Element;

    static void Write(SerialScatterGather& packet, const SerializableList<C>& list) {
        if (packet.Failed()) return;
        const std::size_t count = list.size();
        if (count > SerializableList<C>::kMaxCount) {
            HX_LOG(hx::LogError) << "refused to send a list of " << count << " elements" << std::endl;
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        const std::uint16_t word = static_cast<std::uint16_t>(count);
        SerialArgument<std::uint16_t>::Write(packet, word);
        for (const Element& element : list) SerialArgument<Element>::Write(packet, element);
    }
    static void Read(SerialScatterGather& packet, SerializableList<C>& list) {
        std::uint16_t word = 0;
        SerialArgument<std::uint16_t>::Read(packet, word);
        if (packet.Failed()) return;
        // Every element takes at least one byte, so a count beyond the bytes
        // left is malformed before anything is made for it.
        if ((word & 0x8000) != 0 || word > packet.size()) {
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        SerializableList<C> read;
        for (std::uint16_t i = 0; i < word && !packet.Failed(); ++i) {
            read.emplace_back();
            SerialArgument<Element>::Read(packet, read.back());
        }
        if (!packet.Failed()) list = std::move(read);
    }
};

}  // namespace sl
