// The shared descriptions of records and live objects: their class records,
// the known-description maps and how each kind is filled.

#include "remote_objects/SerializableDescriptions.h"

#include <mutex>

#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "threading/Lockable.h"

namespace sl {

using hx::smart_ptr::Ptr;

SL_REFLECTION_BEGIN(SerializableTypeInfo, IExternizable, "This descripes a basic or complex property type.")
    SL_REFLECT_PROPERTY(mXmlName);
    SL_REFLECT_PROPERTY(mCppName);
    SL_REFLECT_PROPERTY(mBaseClass);
    SL_REFLECT_PROPERTY(mMethods);
    SL_REFLECT_PROPERTY(mProperties);
    SL_REFLECT_PROPERTY(mSharedSections);
    SL_REFLECT_PROPERTY(mAnnotations);
    SL_REFLECT_PROPERTY(mTypeTraits);
    SL_REFLECT_PROPERTY(mNestedType);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(SerializableSignatureInfo, IExternizable, nullptr)
    SL_REFLECT_PROPERTY(mResult);
    SL_REFLECT_PROPERTY(mArguments);
    SL_REFLECT_PROPERTY(mIsCreate);
    SL_REFLECT_PROPERTY(mIsStatic);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(SerializableMethodInfo, IExternizable, nullptr)
    SL_REFLECT_PROPERTY(mFuncName);
    SL_REFLECT_PROPERTY(mComment);
    SL_REFLECT_PROPERTY(mSharedSection);
    SL_REFLECT_PROPERTY(mSignature);
    SL_REFLECT_PROPERTY(mAttributes);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(SerializablePropertyInfo, IExternizable, "This descripes a instance of an data type.")
    SL_REFLECT_PROPERTY(mType);
    SL_REFLECT_PROPERTY(mName);
    SL_REFLECT_PROPERTY(mComment);
    SL_REFLECT_PROPERTY(mSharedSection);
SL_REFLECTION_END()

const char* const SerializablePropertyInfo::cRootInstanceComment = "this is a root instance.";

namespace {

// The one recursive lock of the five maps. The maps and the lock are never
// destroyed: descriptions are addressable objects whose destruction would
// otherwise run among the exit handlers, after what they use has gone.
hx::threading::Lockable& DescriptionLock() {
    static hx::threading::Lockable* const lock = new hx::threading::Lockable();
    return *lock;
}

template <class Map>
Map& Known() {
    static Map* const map = new Map();
    return *map;
}

// The creation scheme shared by the four kinds made from records: under the
// lock, the stored description, or a new one that is stored first and
// filled afterwards.
template <class X, class Record>
Ptr<X> CreateShared(std::map<std::uintptr_t, Ptr<X>>& known, const Record* record) {
    hx::threading::Lock hold(DescriptionLock());
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(record);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    Ptr<X> made(new X());
    known.emplace(key, made);
    if (record) {
        CurrentObjectScope current(made.get());
        made->Init(record);
    }
    return made;
}

template <class X>
Ptr<X> CreateOptional(const TypeInfo* record) {
    return record ? X::Create(record) : Ptr<X>();
}

// The destruction hook: a destroyed object's description goes with it, so
// that a later object at the same address is described afresh.
void ForgetObject(const IExternizable* object) {
    Ptr<SerializablePropertyInfo> gone;
    hx::threading::Lock hold(DescriptionLock());
    SerializablePropertyInfo::KnownMap& known = SerializablePropertyInfo::gKnownIExternizable();
    auto it = known.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == known.end()) return;
    gone = it->second;
    known.erase(it);
}

}  // namespace

// ---- the maps ---------------------------------------------------------------------

SerializableTypeInfo::KnownMap& SerializableTypeInfo::gKnownTypes() { return Known<KnownMap>(); }
SerializableSignatureInfo::KnownMap& SerializableSignatureInfo::gKnownSignatures() { return Known<KnownMap>(); }
SerializableMethodInfo::KnownMap& SerializableMethodInfo::gKnownMethods() { return Known<KnownMap>(); }

SerializablePropertyInfo::KnownMap& SerializablePropertyInfo::gKnownProperties() {
    static KnownMap* const map = new KnownMap();
    return *map;
}

SerializablePropertyInfo::KnownMap& SerializablePropertyInfo::gKnownIExternizable() {
    static KnownMap* const map = new KnownMap();
    return *map;
}

// ---- creating and filling ---------------------------------------------------------

Ptr<SerializableTypeInfo> SerializableTypeInfo::Create(const TypeInfo* record) {
    return CreateShared(gKnownTypes(), record);
}

void SerializableTypeInfo::Init(const TypeInfo* record) {
    mTypeTraits = 0;
    if (!record) return;
    mXmlName = record->mXmlName;
    mCppName = record->GetCppName();
    mBaseClass = CreateOptional<SerializableTypeInfo>(record->mBaseClass);
    for (const MethodInfo* method : record->mMethodList) mMethods.push_back(SerializableMethodInfo::Create(method));
    for (const PropertyInfo* property : record->mPropertyList)
        mProperties.push_back(SerializablePropertyInfo::Create(property));
    mSharedSections = record->GetSharedSections();
    mAnnotations = record->mAnnotations;
    mTypeTraits = record->mTypeTraits;
    mNestedType = CreateOptional<SerializableTypeInfo>(record->mNestedType);
}

Ptr<SerializableSignatureInfo> SerializableSignatureInfo::Create(const SignatureInfo* record) {
    return CreateShared(gKnownSignatures(), record);
}

void SerializableSignatureInfo::Init(const SignatureInfo* record) {
    if (!record) return;
    mResult = SerializableTypeInfo::Create(record->mResult);
    for (const TypeInfo* argument : record->mArguments) mArguments.push_back(SerializableTypeInfo::Create(argument));
    mIsCreate = record->mIsCreate;
    mIsStatic = record->mIsStatic;
}

Ptr<SerializableMethodInfo> SerializableMethodInfo::Create(const MethodInfo* record) {
    return CreateShared(gKnownMethods(), record);
}

void SerializableMethodInfo::Init(const MethodInfo* record) {
    if (!record) return;
    mFuncName = record->mFuncName;
    mComment = record->GetComment();
    mSharedSection = record->mSharedSection;
    mSignature = SerializableSignatureInfo::Create(record->mSignature);
    mAttributes = record->mAttributes;
}

Ptr<SerializablePropertyInfo> SerializablePropertyInfo::Create(const PropertyInfo* record) {
    return CreateShared(gKnownProperties(), record);
}

void SerializablePropertyInfo::Init(const PropertyInfo* record) {
    if (!record) return;
    mType = SerializableTypeInfo::Create(record->mType);
    mName = record->mName;
    mComment = record->GetComment();
    mSharedSection = record->mSharedSection;
}

Ptr<SerializablePropertyInfo> SerializablePropertyInfo::Create(const IExternizable* object) {
    return Create(object, object ? object->GetTypeInfo() : nullptr);
}

Ptr<SerializablePropertyInfo> SerializablePropertyInfo::Create(const IExternizable* object, const TypeInfo* record) {
    if (!object) return Create(static_cast<const PropertyInfo*>(nullptr));
    static std::once_flag hooked;
    std::call_once(hooked, [] { IExternizable::SetDestructionHook(&ForgetObject); });
    // The object's own lock is taken before the map lock, never inside it:
    // describing an object's children holds the object's lock while it asks
    // for descriptions.
    const std::string name = object->GetObjectName();
    const Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(record);
    hx::threading::Lock hold(DescriptionLock());
    // Tested under the map lock: an object marked as ending gets no entry,
    // and the destruction hook, which takes this lock after the mark, forgets
    // an entry made before it.
    if (object->IsEnding()) return Create(static_cast<const PropertyInfo*>(nullptr));
    KnownMap& known = gKnownIExternizable();
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(object);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    Ptr<SerializablePropertyInfo> made(new SerializablePropertyInfo());
    known.emplace(key, made);
    made->mType = type;
    made->mName = name;
    made->mComment = cRootInstanceComment;
    return made;
}

}  // namespace sl
