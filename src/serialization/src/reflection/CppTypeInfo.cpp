/*
 * Fills, searches and prints the run-time records that describe types, their methods and their
 * data members. The add functions enter a record both in lookup maps and in a list that keeps the
 * order of addition; the destructor and the printing work from the lists. Lookups start at one
 * record and follow mBaseClass upwards, so a derived entry is found before a base entry of the
 * same key. One mutex, shared by all records, guards the section sets, because even a const lookup
 * may add to them. The other maps are not locked here, so a record must be filled before threads
 * search it.
 */
#include "reflection/CppTypeInfo.h"

#include <cstring>
#include <mutex>

#include "FullLog.h"
#include "LogIndent.h"
#include "ClassVersion.h"

namespace sl {

hx::threading::ReaderWriterLockable gCreateTypeLock;

const std::string TypeInfo::cDefaultSharedSectionName("Default");
const std::string TypeInfo::LocalConfigSharedSection("Configuration");
const std::string TypeInfo::ClassDocAnnotation("Doc");

namespace {

// Guards the section caches that HasSharedSection fills.
std::mutex& sectionMutex() {
    // Constructed on first use, so it is ready even for records built while other static objects
    // are being initialised.
    static std::mutex m;
    return m;
}

// Gives lookups that return a reference something lasting to refer to when they find nothing.
const std::string& emptyName() {
    static const std::string empty;
    return empty;
}

// The qualified name less its last "::" component (the function).
std::string dropFunction(const std::string& qualifiedName) {
    const std::size_t colon = qualifiedName.rfind(':');
    if (colon == std::string::npos) return qualifiedName;
    // The last colon is the second of a pair, so one more character is cut: in "sl::A::Get" it is
    // at 6 and the first 5 characters, "sl::A", remain. The test for 0 keeps the subtraction from
    // wrapping round.
    return qualifiedName.substr(0, colon == 0 ? 0 : colon - 1);
}

}  // namespace

// ---- method, property and signature records --------------------------------

bool MethodInfo::Compare4FuncAddr::operator()(const FuncAddr& a, const FuncAddr& b) const {
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

MethodInfo::MethodInfo(const std::string& name, const std::string& section, int attributes,
                       const SignatureInfo* signature, const void* funcBytes, std::size_t count)
    : mFuncName(name), mSharedSection(section), mSignature(signature), mFuncAddr(), mAttributes(attributes) {
    // Longer pointers are cut to the key size. GetMethodNameHelper cuts and pads in the same way,
    // and the two must stay alike or lookups by pointer will miss.
    if (count > mFuncAddr.size()) count = mFuncAddr.size();
    if (funcBytes && count) std::memcpy(mFuncAddr.data(), funcBytes, count);
}

PropertyInfo::PropertyInfo(const std::string& name, const std::string& section, const TypeInfo* type,
                           unsigned long offset, const char*)
    : mType(type), mName(name), mSharedSection(section), mOffset(offset), mLocal(false) {}

// ---- type records ------------------------------------------------------------

TypeInfo::TypeInfo(const std::string& scope, const std::string& cppName, const std::string& xmlName,
                   std::uint32_t traits, const TypeInfo* nestedType, SerializeFunc serialize,
                   DeserializeFunc deserialize)
    : mScope(scope),
      mXmlName(xmlName),
      mCppName(cppName),
      mBaseClass(nullptr),
      mSerializeFunc(serialize),
      mDeserializeFunc(deserialize),
      mTypeTraits(traits),
      mDefaultTransportPriority(cDefaultTransportPriority),
      mCreateFunc(nullptr),
      mNestedType(nestedType),
      mClassVersion(nullptr) {}

// For "sl::A::GetTypeInfoLocation" the scope is "sl" and both names are "A".
TypeInfo::TypeInfo(const std::string& qualifiedName, std::uint32_t traits, const TypeInfo* nestedType,
                   SerializeFunc serialize, DeserializeFunc deserialize)
    : TypeInfo(GetScope(qualifiedName), GetClass(qualifiedName), GetClass(qualifiedName), traits, nestedType,
               serialize, deserialize) {}

TypeInfo::~TypeInfo() {
    // The lists are used because a record replaced in a map by one of the same name is still
    // owned. The set makes sure that a pointer added twice is deleted once.
    std::set<const MethodInfo*> methods(mMethodList.begin(), mMethodList.end());
    for (const MethodInfo* m : methods) delete m;
    std::set<const PropertyInfo*> properties(mPropertyList.begin(), mPropertyList.end());
    for (const PropertyInfo* p : properties) delete p;
}

std::string TypeInfo::GetClass(const std::string& qualifiedName) {
    const std::string owner = dropFunction(qualifiedName);
    const std::size_t colon = owner.rfind(':');
    return colon == std::string::npos ? owner : owner.substr(colon + 1);
}

// A class outside any namespace gives an empty scope: "A::Get" is first reduced to "A", which has
// no colon left.
std::string TypeInfo::GetScope(const std::string& qualifiedName) {
    const std::string owner = dropFunction(qualifiedName);
    const std::size_t colon = owner.rfind(':');
    if (colon == std::string::npos) return std::string();
    return owner.substr(0, colon == 0 ? 0 : colon - 1);
}

void TypeInfo::SetBaseClass(const TypeInfo* base, void*) { mBaseClass = base; }

const MethodInfo* TypeInfo::AddMethod(const MethodInfo* method) {
    mMethods[method->mFuncName] = method;
    // When two methods have equal pointer bytes, the later name replaces the earlier one, and a
    // lookup by pointer then yields the later name.
    mFuncAddr2Name[method->mFuncAddr] = method->mFuncName;
    // Only the sizes are compared: once two methods shared an address every
    // later addition is reported as well.
    if (mMethods.size() != mFuncAddr2Name.size()) {
        HX_LOG(hx::LogError) << "func \"" << method->mFuncName
                             << "\" has not a unique adress, has it an empty body?!" << std::endl;
    }
    mMethodList.push_back(method);
    // Taken only for the section set; the maps and the list above are changed without it.
    std::lock_guard<std::mutex> guard(sectionMutex());
    mSharedSections.insert(method->mSharedSection);
    return method;
}

const PropertyInfo* TypeInfo::AddProperty(const PropertyInfo* property) {
    mProperties[property->mName] = property;
    mPropertyList.push_back(property);
    std::lock_guard<std::mutex> guard(sectionMutex());
    mSharedSections.insert(property->mSharedSection);
    return property;
}

void TypeInfo::SetLocalProperty(const std::string& name) {
    // An unknown name is ignored silently, so the property has to be added before it is marked.
    auto it = mProperties.find(name);
    // The record owns its property records; they are const only to readers.
    if (it != mProperties.end()) const_cast<PropertyInfo*>(it->second)->mLocal = true;
}

void LogUnidentifiedMethod(const TypeInfo* record) {
    HX_LOG_THIS(hx::LogError, record) << "could not identify requested method signature!" << std::endl;
}

const MethodInfo* TypeInfo::GetMethod(const std::string& name) const {
    for (const TypeInfo* t = this; t; t = t->mBaseClass) {
        auto it = t->mMethods.find(name);
        if (it != t->mMethods.end()) return it->second;
    }
    return nullptr;
}

bool TypeInfo::HasSharedSection(const std::string& name) const {
    std::lock_guard<std::mutex> guard(sectionMutex());
    if (mSharedSections.count(name)) return true;
    for (const TypeInfo* t = mBaseClass; t; t = t->mBaseClass) {
        // Reading a base's set is covered by the same lock, since the mutex belongs to all records
        // and not to one.
        if (t->mSharedSections.count(name)) {
            // Spares later calls the walk up the chain. A miss is not remembered, so a section
            // added to a base afterwards is still found.
            mSharedSections.insert(name);
            return true;
        }
    }
    return false;
}

// Returns a copy because a reference would be read after the lock is released. Sections of a base
// appear only once HasSharedSection has found them through this record.
std::set<std::string> TypeInfo::GetSharedSections() const {
    std::lock_guard<std::mutex> guard(sectionMutex());
    return mSharedSections;
}

const std::string& TypeInfo::GetMethodNameHelper(const void* bytes, std::size_t count) const {
    // The zeroed tail matters: an 8-byte pointer must match a stored key whose last 8 bytes are
    // zero.
    MethodInfo::FuncAddr key{};
    if (count > key.size()) count = key.size();
    if (bytes && count) std::memcpy(key.data(), bytes, count);
    for (const TypeInfo* t = this; t; t = t->mBaseClass) {
        auto it = t->mFuncAddr2Name.find(key);
        if (it != t->mFuncAddr2Name.end()) return it->second;
    }
    return emptyName();
}

// With both bits set, scope "sl" and name "A", the result is "static const sl::A".
std::string TypeInfo::GetCppName() const {
    std::string name;
    const bool isConst = (mTypeTraits & IS_CONST) != 0;
    const bool isStatic = (mTypeTraits & IS_STATIC) != 0;
    if (isConst && isStatic)
        name = "static const ";
    else if (isConst)
        name = "const ";
    else if (isStatic)
        name = "static ";
    if (!mScope.empty()) name += mScope + "::";
    return name + mCppName;
}

// ---- stream output -------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, TypeInfo::TypeTraitsConstants trait) {
    // Matches whole values, not single bits: IS_CLASS with IS_CONST is 130 and ends in the
    // unknown-id text.
    switch (static_cast<std::uint32_t>(trait)) {
        case TypeInfo::IS_UNKNOWN: return os << "TypeInfo::IS_UNKNOWN";
        case TypeInfo::IS_INTRINSINC: return os << "TypeInfo::IS_INTRINSINC";
        case TypeInfo::IS_CLASS: return os << "TypeInfo::IS_CLASS";
        case TypeInfo::IS_POINTER: return os << "TypeInfo::IS_POINTER";
        case TypeInfo::IS_SMART_POINTER: return os << "TypeInfo::IS_SMART_POINTER";
        case TypeInfo::IS_ARRAY: return os << "TypeInfo::IS_ARRAY";
        case TypeInfo::IS_ASSOCIATED_ARRAY: return os << "TypeInfo::IS_ASSOCIATED_ARRAY";
        case TypeInfo::IS_CONST: return os << "TypeInfo::IS_CONST";
        case TypeInfo::IS_STATIC: return os << "TypeInfo::IS_STATIC";
        case TypeInfo::IS_VOID: return os << "TypeInfo::IS_VOID";
        case TypeInfo::IS_ENUM: return os << "TypeInfo::IS_ENUM";
        default: break;
    }
    // The cast is needed here too: inserting the trait itself would call this operator again
    // without end.
    return os << "unknown TypeInfo::TypeTraitsConstants id (" << std::dec << static_cast<std::uint32_t>(trait)
              << ")";
}

std::ostream& operator<<(std::ostream& os, const PropertyInfo& property) {
    return os << (property.mType ? property.mType->mCppName : std::string()) << " " << property.mName << ";";
}

// Copes with a missing signature or result by leaving that text out. A static method f with result
// R and arguments A and B prints as "static R f( A, B);".
std::ostream& operator<<(std::ostream& os, const MethodInfo& method) {
    const SignatureInfo* sig = method.mSignature;
    if (sig && sig->mIsStatic) os << "static ";
    os << (sig && sig->mResult ? sig->mResult->mCppName : std::string()) << " " << method.mFuncName << "( ";
    if (sig) {
        for (std::size_t i = 0; i < sig->mArguments.size(); ++i) {
            if (i) os << ", ";
            os << sig->mArguments[i]->mCppName;
        }
    }
    return os << ");";
}

std::ostream& operator<<(std::ostream& os, const TypeInfo& type) {
    os << "struct " << type.mCppName;
    if (type.mBaseClass) os << ": " << type.mBaseClass->mCppName;
    os << " {" << std::endl << hx::inct;
    if (type.mClassVersion) {
        os << hx::tab << "/* class version info:" << std::endl;
        os << hx::tab << *type.mClassVersion << std::endl;
        os << hx::tab << "*/" << std::endl;
    }
    // Printed from the lists, so members appear in the order they were added, including those
    // since replaced in the maps.
    for (const MethodInfo* m : type.mMethodList) os << hx::tab << *m << std::endl;
    for (const PropertyInfo* p : type.mPropertyList) os << hx::tab << *p << std::endl;
    // Undoes the indent step made after the opening brace, so nested output stays aligned. No line
    // end follows; the caller adds it.
    return os << "};" << hx::dect;
}

}  // namespace sl
