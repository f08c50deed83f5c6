#pragma once
// The call that the xml_message fuzz target reads and its seed program
// writes: one command carrying every value kind, containers, a region and a
// chain of reflected objects, then bare values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "reflection/Reflection.h"
#include "reflection/XmlMessage.h"
#include "graphic/Region.h"

namespace sl {

class FuzzChain : public IExternizable {
    SL_REFLECTED_CLASS()
    void Serialize(Message& message) const override {
        Message::WriteComplexType value(message, InitTypeInfo()->mXmlName);
        RpcProperty<std::string>::Serialize(message, &mName);
        RpcProperty<hx::smart_ptr::Ptr<FuzzChain>>::Serialize(message, &mNext);
    }
    void Deserialize(Message& message) override {
        Message::ReadComplexType value(message);
        RpcProperty<std::string>::Deserialize(&mName, message);
        RpcProperty<hx::smart_ptr::Ptr<FuzzChain>>::Deserialize(&mNext, message);
    }
    std::string mName;
    hx::smart_ptr::Ptr<FuzzChain> mNext;
};

}  // namespace sl

SL_REFLECTION_BEGIN(sl::FuzzChain, sl::IExternizable, nullptr)
SL_REFLECT_PROPERTY(mName);
SL_REFLECTION_END()

namespace fuzz_xml {

struct Values {
    bool b = false;
    std::int16_t s16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t s32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t s64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    hx::mem::MemoryAtomList bytes;
    hx::Point point;
    hx::Rect rect;
    hx::Region region;
    std::tm time = std::tm();
    std::vector<std::string> strings;
    std::map<std::string, std::vector<unsigned int>> dictionary;
    hx::smart_ptr::Ptr<sl::FuzzChain> chain;
};

// Writes (write set, v may be const) or reads every member in one order.
template <class M, class V>
void Transfer(M& message, V& v, bool write) {
    auto one = [&](auto& member) {
        typedef std::remove_const_t<std::remove_reference_t<decltype(member)>> Type;
        if (write) {
            sl::RpcProperty<Type>::Serialize(message, &member);
        } else {
            sl::RpcProperty<Type>::Deserialize(const_cast<Type*>(&member), message);
        }
    };
    one(v.b);
    one(v.s16);
    one(v.u16);
    one(v.s32);
    one(v.u32);
    one(v.s64);
    one(v.u64);
    one(v.f);
    one(v.d);
    one(v.text);
    one(v.bytes);
    one(v.point);
    one(v.rect);
    one(v.region);
    one(v.time);
    one(v.strings);
    one(v.dictionary);
    one(v.chain);
}

}  // namespace fuzz_xml
