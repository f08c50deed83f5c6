/*
 * Writes and reads a reflected object as one complex value, named after the XML name in its
 * class's record, and declares the bare record of IExternizable itself, which GetStaticTypeInfo
 * caches in an atomic pointer.
 */
#include "IExternizable.h"

#include <atomic>

#include "Reflection.h"

namespace sl {

IExternizable::IExternizable() {}

IExternizable::~IExternizable() {}

void IExternizable::Serialize(Message& message) const {
    Message::WriteComplexType value(message, InitTypeInfo()->mXmlName);
}

void IExternizable::Deserialize(Message& message) { Message::ReadComplexType value(message); }

const TypeInfo* IExternizable::InitTypeInfo() const {
    // The lock is held shared for the whole lookup, so several threads may ask at once while a
    // holder of the write side keeps them out.
    hx::threading::ReaderLock hold(&gCreateTypeLock);
    return GetStaticTypeInfo();
}

TypeInfo* IExternizable::GetTypeInfoLocation() {
    // Made on the first call and never deleted here, so the pointer stays valid during static
    // destruction too.
    static TypeInfo* const thisClass = new TypeInfo(hx::QualifiedFunctionName(__PRETTY_FUNCTION__),
                                                    TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    return thisClass;
}

namespace {
void declareNothing(TypeInfo&) {}
}  // namespace

TypeInfo* IExternizable::GetStaticTypeInfo() {
    static std::atomic<TypeInfo*> thisTypePtr{nullptr};
    return DeclareClass<IExternizable>(thisTypePtr, nullptr, nullptr, &declareNothing);
}

IExternizable* IExternizable::CreateClass_(const std::string&, bool) { return nullptr; }

void IExternizable::OnFinishReflectionSetup(TypeInfo*) {}

hx::smart_ptr::Ptr<IExternizable> GetObjectPtr(const std::string&) { return hx::smart_ptr::Ptr<IExternizable>(); }

}  // namespace sl
