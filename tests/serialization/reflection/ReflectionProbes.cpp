/*
 * Registers the shared probe classes and gives ReflectionProbe its hand-written wire format.
 * Registration order matters: the tests index the method and property lists by position and
 * compare the type dump line by line.
 */
#include "ReflectionProbes.h"

namespace sl {

// Raised by the default constructor, also for a derived probe, but not by the implicit copy
// constructor.
std::atomic<int> ReflectionProbe::sConstructed{0};

void ReflectionProbe::Serialize(Message& message) const {
    Message::WriteComplexType value(message, InitTypeInfo()->mXmlName);
    // Deserialize must read in this same order. mList is reflected but not sent, so it keeps its
    // old content on reading.
    RpcProperty<std::string>::Serialize(message, &mName);
    RpcProperty<int>::Serialize(message, &mCount);
}

void ReflectionProbe::Deserialize(Message& message) {
    Message::ReadComplexType value(message);
    RpcProperty<std::string>::Deserialize(&mName, message);
    RpcProperty<int>::Deserialize(&mCount, message);
}

}  // namespace sl

SL_REFLECTION_BEGIN(sl::ReflectionProbe, sl::IExternizable, "Doc")
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Set);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, Clear);
SL_REFLECT_PROPERTY(mName);
SL_REFLECT_PROPERTY(mCount);
SL_REFLECT_PROPERTY(mList);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(sl::ReflectionProbeChild, sl::ReflectionProbe, nullptr)
SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Extra);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(sl::ReflectionStranger, sl::IExternizable, nullptr)
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(sl::ReflectionSelf, sl::IExternizable, nullptr)
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Adopt);
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Compare);
// The member's type refers back to the record being declared here.
SL_REFLECT_PROPERTY(mParent);
SL_REFLECT_PROPERTY(mChildren);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(sl::ReflectionOuter::B, sl::IExternizable, nullptr)
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(ReflectionGlobalProbe, sl::IExternizable, nullptr)
SL_REFLECTION_END()
