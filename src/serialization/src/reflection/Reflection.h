#pragma once
// The templates that fill the type records of CppTypeInfo.h:
//
// - RpcProperty<T, F>: the record of the value type T (F adds IS_CONST
//   and/or IS_STATIC) and the functions that write a T to a Message and read
//   it back: basic types, enumerations, void, vectors, sets, maps and
//   multimaps, pairs, plain and smart pointers, reflected classes; anything
//   else gets the "unknown" record whose functions only log.
// - RpcCall<PMF>: the method record of a member function (or plain
//   function) type: its signature, built once, and Invoke.
// - ClassFactory<X>: objects by class name through a TypeRepository.
// - The declaration pattern of a reflected class X (base IExternizable or a
//   reflected class):
//
//     // X.h
//     class X : public sl::IExternizable {
//         SL_REFLECTED_CLASS()          // leaves the access at public
//         void Set(const std::string& key, int value);
//         std::string mName;
//     };
//     // X.cpp
//     SL_REFLECTION_BEGIN(sl::X, sl::IExternizable, "documentation text")
//         SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Set);
//         SL_REFLECT_PROPERTY(mName);
//     SL_REFLECTION_END()
//
// Every record is built once, on first use by any thread, under
// gCreateTypeLock, and published complete with release ordering: a finished
// record is read with one acquire load, without the lock. A class record is
// opened to its builder before its members are added, so classes that refer
// to themselves (a Ptr<X> member, a method taking X) get the record that is
// being built instead of building it again; other threads wait on the lock
// until it is complete.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "reflection/CppTypeInfo.h"
#include "remote_objects/IExternizable.h"
#include "LogTiming.h"
#include "reflection/Message.h"
#include "ClassVersion.h"
#include "reflection/TypeName.h"
#include "reflection/TypeRepository.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

template <class T, std::uint32_t F = 0>
struct RpcProperty;

// The revision text of every reflected class's version.
extern const char* const cReflectedClassRevision;  // "Revision: 1.29 $"

// Number of records and signatures built so far in the process.
unsigned long GetRecordBuildCount();

namespace detail {

void CountRecordBuild();
// The error lines of the unknown record's write and read functions.
void LogUnknownWrite();
void LogUnknownRead();
// The error line of a class name without a factory.
void LogMissingFactory(const std::string& name);
// The error line of a reference to an object of another class.
void LogForeignReference(const std::string& path, const TypeInfo* expected);
// The error line of a call on an object of another class.
void LogForeignTarget(const std::string& method);
// True when record is target or derives from it.
bool DerivesFrom(const TypeInfo* record, const TypeInfo* target);

// The creation protocol: a published record is returned at once (it is
// complete); else look again under a read hold, where open holds a class
// record that this thread is building (no other thread can hold the lock
// then); else upgrade to the write lock, look again and build. build()
// returns the finished record.
template <class R, class Build>
R* CreateOnce(std::atomic<R*>& published, Build build, const std::atomic<R*>* open = nullptr) {
    if (R* p = published.load(std::memory_order_acquire)) return p;
    hx::threading::ReaderLock read(&gCreateTypeLock);
    if (R* p = published.load(std::memory_order_acquire)) return p;
    if (open)
        if (R* p = open->load(std::memory_order_relaxed)) return p;
    hx::threading::UpgradeReaderLock write(&gCreateTypeLock);
    if (R* p = published.load(std::memory_order_acquire)) return p;
    R* p = build();
    published.store(p, std::memory_order_release);
    CountRecordBuild();
    return p;
}

template <class T, class = void>
struct IsReflectedClass : std::false_type {};
template <class T>
struct IsReflectedClass<T, std::void_t<decltype(&T::GetTypeInfoLocation)>> : std::true_type {};

template <class T, class = void>
struct HasTypeName : std::false_type {};
template <class T>
struct HasTypeName<T, std::void_t<decltype(&TypeName<T>::mXmlName)>> : std::true_type {};

// The basic type whose names and message operations T uses: the 64-bit
// integers of every spelling share the names of std::int64_t/std::uint64_t.
template <class T>
struct BasicOf {
    typedef T type;
};
template <>
struct BasicOf<long long> {
    typedef std::conditional_t<sizeof(long long) == 8, std::int64_t, long long> type;
};
template <>
struct BasicOf<unsigned long long> {
    typedef std::conditional_t<sizeof(unsigned long long) == 8, std::uint64_t, unsigned long long> type;
};

inline void WriteBasic(Message& m, bool v) { m.WriteBool(v); }
inline void WriteBasic(Message& m, std::int16_t v) { m.WriteSignedShort(v); }
inline void WriteBasic(Message& m, std::uint16_t v) { m.WriteUnsignedShort(v); }
inline void WriteBasic(Message& m, std::int32_t v) { m.WriteSignedInt(v); }
inline void WriteBasic(Message& m, std::uint32_t v) { m.WriteUnsignedInt(v); }
inline void WriteBasic(Message& m, std::int64_t v) { m.WriteSignedLong(v); }
inline void WriteBasic(Message& m, std::uint64_t v) { m.WriteUnsignedLong(v); }
inline void WriteBasic(Message& m, float v) { m.WriteFloat(v); }
inline void WriteBasic(Message& m, double v) { m.WriteDouble(v); }
inline void WriteBasic(Message& m, const std::string& v) { m.WriteString(v); }
inline void WriteBasic(Message& m, const hx::mem::MemoryAtomList& v) { m.WriteBinary(v); }
inline void WriteBasic(Message& m, const hx::Point& v) { m.WritePoint(v); }
inline void WriteBasic(Message& m, const hx::Rect& v) { m.WriteRect(v); }
inline void WriteBasic(Message& m, const hx::Region& v) { m.WriteRegion(v); }
inline void WriteBasic(Message& m, const std::tm& v) { m.WriteDateTime(v); }

inline void ReadBasic(Message& m, bool& v) { m.ReadBool(v); }
inline void ReadBasic(Message& m, std::int16_t& v) { m.ReadSignedShort(v); }
inline void ReadBasic(Message& m, std::uint16_t& v) { m.ReadUnsignedShort(v); }
inline void ReadBasic(Message& m, std::int32_t& v) { m.ReadSignedInt(v); }
inline void ReadBasic(Message& m, std::uint32_t& v) { m.ReadUnsignedInt(v); }
inline void ReadBasic(Message& m, std::int64_t& v) { m.ReadSignedLong(v); }
inline void ReadBasic(Message& m, std::uint64_t& v) { m.ReadUnsignedLong(v); }
inline void ReadBasic(Message& m, float& v) { m.ReadFloat(v); }
inline void ReadBasic(Message& m, double& v) { m.ReadDouble(v); }
inline void ReadBasic(Message& m, std::string& v) { m.ReadString(v); }
inline void ReadBasic(Message& m, hx::mem::MemoryAtomList& v) { m.ReadBinary(v); }
inline void ReadBasic(Message& m, hx::Point& v) { m.ReadPoint(v); }
inline void ReadBasic(Message& m, hx::Rect& v) { m.ReadRect(v); }
inline void ReadBasic(Message& m, hx::Region& v) { m.ReadRegion(v); }
inline void ReadBasic(Message& m, std::tm& v) { m.ReadDateTime(v); }

// The byte offset of a data member within X. Only addresses are computed on
// the never-constructed probe; members of virtual bases cannot be taken.
template <class X, class T>
__attribute__((no_sanitize("undefined"))) unsigned long MemberOffset(T X::*member) {
    alignas(X) static unsigned char probe[sizeof(X)];
    X* object = reinterpret_cast<X*>(probe);
    return static_cast<unsigned long>(reinterpret_cast<const unsigned char*>(&(object->*member)) - probe);
}

// The byte offset of the IExternizable part within X (a non-virtual base).
template <class X>
__attribute__((no_sanitize("undefined"))) unsigned long ExternizableOffset() {
    alignas(X) static unsigned char probe[sizeof(X)];
    X* object = reinterpret_cast<X*>(probe);
    return static_cast<unsigned long>(reinterpret_cast<const unsigned char*>(static_cast<IExternizable*>(object)) -
                                      probe);
}

// The record of T as a member or element of the given constness.
template <class T, std::uint32_t F = 0>
const TypeInfo* RecordOf() {
    return RpcProperty<std::remove_const_t<T>, F | (std::is_const<T>::value ? TypeInfo::IS_CONST : 0u)>::
        GetStaticTypeInfo();
}

// A new default X, or none when X cannot be made that way.
template <class X>
X* CreateDefault() {
    if constexpr (std::is_abstract<X>::value || !std::is_default_constructible<X>::value)
        return nullptr;
    else
        return new X();
}

}  // namespace detail

// ---- objects by class name ---------------------------------------------------

template <class X>
struct ClassFactory {
    // A new object of the class the repository maps name to, owned by the
    // caller. A name the repository does not know (or no repository) logs
    // and gives a default X; so does a class that is not X or derived from
    // it. A known class without a factory gives none.
    static X* CreateFromTypeRepository(const TypeRepository* repository, const std::string& name) {
        if (repository) {
            auto it = repository->find(name);
            if (it != repository->end() && it->second &&
                detail::DerivesFrom(it->second, X::GetStaticTypeInfo())) {
                if (!it->second->mCreateFunc) return nullptr;
                IExternizable* made = it->second->mCreateFunc(std::string(), false);
                if (!made) return nullptr;
                if (X* object = dynamic_cast<X*>(made)) return object;
                hx::smart_ptr::Ptr<IExternizable> discard(made);  // releases it
            }
        }
        detail::LogMissingFactory(name);
        return detail::CreateDefault<X>();
    }
};

namespace detail {

// The object a reference path names, when it is an X.
template <class X>
X* ReferencedObject(const std::string& path) {
    hx::smart_ptr::Ptr<IExternizable> object = GetObjectPtr(path);
    if (!object) return nullptr;
    X* typed = dynamic_cast<X*>(object.get());
    if (!typed) LogForeignReference(path, X::GetStaticTypeInfo());
    return typed;
}

// Reads an object pointer: a reference names an existing object, otherwise
// an object of the named class is created and reads its fields. store(X*)
// keeps the result.
template <class X, class Store>
void ReadObjectPointer(Message& message, Store store) {
    Message::TryReadReference reference(message);
    if (!reference.mObjectPath.empty()) {
        store(ReferencedObject<X>(reference.mObjectPath));
        return;
    }
    const std::string typeName = message.ReadTypeName();
    X* object = ClassFactory<X>::CreateFromTypeRepository(message.GetTypeRepository().get(), typeName);
    store(object);
    if (object) {
        object->Deserialize(message);
    } else {
        Message::ReadComplexType skip(message);  // steps over the value's content
    }
}

// Reads one pair into separate key and value variables.
template <class K, class V>
void ReadPairInto(Message& message, K& key, V& value) {
    Message::ReadPair pair(message);
    RpcProperty<K>::Deserialize(&key, message);
    RpcProperty<V>::Deserialize(&value, message);
}

}  // namespace detail

// ---- value records ---------------------------------------------------------------

// Basic types, enumerations, reflected classes and unknown types.
template <class T, std::uint32_t F>
struct RpcProperty {
    static_assert(!std::is_const<T>::value, "const is carried by F");
    typedef typename detail::BasicOf<T>::type Basic;

    static const TypeInfo* GetStaticTypeInfo() {
        if constexpr (detail::IsReflectedClass<T>::value) {
            return T::GetStaticTypeInfo();
        } else {
            static std::atomic<TypeInfo*> thisTypePtr{nullptr};
            return detail::CreateOnce(thisTypePtr, [] {
                if constexpr (detail::HasTypeName<Basic>::value)
                    return new TypeInfo(std::string(), TypeName<Basic>::mCppName, TypeName<Basic>::mXmlName,
                                        TypeInfo::IS_INTRINSINC | F, nullptr, &Serialize, &Deserialize);
                else if constexpr (std::is_enum<T>::value)
                    return new TypeInfo(std::string(), "enum", "xs:int",
                                        TypeInfo::IS_ENUM | TypeInfo::IS_INTRINSINC | F, nullptr, &Serialize,
                                        &Deserialize);
                else
                    return new TypeInfo(std::string(), "unknown", "unknown", TypeInfo::IS_UNKNOWN, nullptr,
                                        &Serialize, &Deserialize);
            });
        }
    }

    static void Serialize(Message& message, const void* value) {
        if constexpr (detail::IsReflectedClass<T>::value) {
            if (value)
                static_cast<const T*>(value)->Serialize(message);
            else
                Message::WriteReference(message, T::GetStaticTypeInfo()->mXmlName, std::string(), "NULL");
        } else if constexpr (detail::HasTypeName<Basic>::value) {
            detail::WriteBasic(message, static_cast<const Basic&>(*static_cast<const T*>(value)));
        } else if constexpr (std::is_enum<T>::value) {
            message.WriteSignedInt(static_cast<std::int32_t>(*static_cast<const T*>(value)));
        } else {
            detail::LogUnknownWrite();
        }
    }

    static void Deserialize(void* value, Message& message) {
        if constexpr (detail::IsReflectedClass<T>::value) {
            if (value) static_cast<T*>(value)->Deserialize(message);
        } else if constexpr (detail::HasTypeName<Basic>::value) {
            if constexpr (std::is_same<T, Basic>::value) {
                detail::ReadBasic(message, *static_cast<T*>(value));
            } else {
                Basic number{};
                detail::ReadBasic(message, number);
                *static_cast<T*>(value) = static_cast<T>(number);
            }
        } else if constexpr (std::is_enum<T>::value) {
            std::int32_t number = 0;
            message.ReadSignedInt(number);
            *static_cast<T*>(value) = static_cast<T>(number);
        } else {
            detail::LogUnknownRead();
        }
    }
};

// The result type of methods without result.
template <std::uint32_t F>
struct RpcProperty<void, F> {
    static const TypeInfo* GetStaticTypeInfo() {
        static std::atomic<TypeInfo*> thisTypePtr{nullptr};
        return detail::CreateOnce(thisTypePtr, [] {
            return new TypeInfo(std::string(), "void", "xs:void", TypeInfo::IS_VOID, nullptr, &Serialize, &Deserialize);
        });
    }
    static void Serialize(Message&, const void*) {}
    static void Deserialize(void*, Message&) {}
};

namespace detail {

template <class E, class A>
const char* SequenceName(const std::vector<E, A>*) {
    return "vector";
}
template <class E, class C, class A>
const char* SequenceName(const std::set<E, C, A>*) {
    return "set";
}
template <class E, class A, class V>
void AddElement(std::vector<E, A>& container, V&& element) {
    container.push_back(std::forward<V>(element));
}
// A repeated element is dropped: the first one stays.
template <class E, class C, class A, class V>
void AddElement(std::set<E, C, A>& container, V&& element) {
    container.insert(std::forward<V>(element));
}

// The record and array write and read of a sequence (vector or set) of E.
template <class Type, class E, std::uint32_t F>
struct SequenceProperty {
    static inline std::atomic<TypeInfo*> thisTypePtr{nullptr};

    static const TypeInfo* GetStaticTypeInfo() {
        return CreateOnce(thisTypePtr, [] {
            const TypeInfo* element = RpcProperty<E>::GetStaticTypeInfo();
            const std::string name = SequenceName(static_cast<const Type*>(nullptr));
            return new TypeInfo("std", name + "<" + element->GetCppName() + ">",
                                "sl:array[" + element->mXmlName + "]", TypeInfo::IS_ARRAY | F, element, &Serialize,
                                &Deserialize);
        });
    }
    static void Serialize(Message& message, const void* value) {
        Message::WriteArray array(message, GetStaticTypeInfo()->mXmlName);
        for (const auto& element : *static_cast<const Type*>(value)) {
            const E copy = element;  // vector<bool> hands out proxies
            RpcProperty<E>::Serialize(message, &copy);
        }
    }
    static void Deserialize(void* value, Message& message) {
        Type& container = *static_cast<Type*>(value);
        Message::ReadArray array(message);
        container.clear();
        for (std::int32_t i = 0; i < array.mElementCount; ++i) {
            E element{};
            RpcProperty<E>::Deserialize(&element, message);
            AddElement(container, std::move(element));
        }
    }
};

}  // namespace detail

template <class E, class A, std::uint32_t F>
struct RpcProperty<std::vector<E, A>, F> : detail::SequenceProperty<std::vector<E, A>, E, F> {};

template <class E, class C, class A, std::uint32_t F>
struct RpcProperty<std::set<E, C, A>, F> : detail::SequenceProperty<std::set<E, C, A>, E, F> {};

namespace detail {

// The record and array-of-pairs write and read of a map or multimap (Type)
// from K to V.
template <class Type, class K, class V, std::uint32_t F>
struct DictionaryProperty {
    typedef std::pair<const K, V> Pair;

    static inline std::atomic<TypeInfo*> thisTypePtr{nullptr};

    static const TypeInfo* GetStaticTypeInfo() {
        return CreateOnce(thisTypePtr, [] {
            const TypeInfo* pair = RpcProperty<Pair>::GetStaticTypeInfo();
            return new TypeInfo("std", std::string(DictionaryName(static_cast<const Type*>(nullptr))) + "<" +
                                           pair->GetCppName() + ">",
                                "sl:dict[" + pair->mXmlName + "]", TypeInfo::IS_ASSOCIATED_ARRAY | F, pair,
                                &Serialize, &Deserialize);
        });
    }
    // An array of pairs in key order (equal keys of a multimap in their
    // order).
    static void Serialize(Message& message, const void* value) {
        Message::WriteArray array(message, GetStaticTypeInfo()->mXmlName);
        for (const Pair& entry : *static_cast<const Type*>(value)) RpcProperty<Pair>::Serialize(message, &entry);
    }
    // Replaces the content; a map keeps the first value of a repeated key, a
    // multimap every pair in message order.
    static void Deserialize(void* value, Message& message) {
        Type& map = *static_cast<Type*>(value);
        Message::ReadArray array(message);
        map.clear();
        for (std::int32_t i = 0; i < array.mElementCount; ++i) {
            K key{};
            V mapped{};
            ReadPairInto(message, key, mapped);
            map.emplace(std::move(key), std::move(mapped));
        }
    }

private:
    template <class... T>
    static const char* DictionaryName(const std::map<T...>*) {
        return "map";
    }
    template <class... T>
    static const char* DictionaryName(const std::multimap<T...>*) {
        return "multimap";
    }
};

}  // namespace detail

template <class K, class V, class C, class A, std::uint32_t F>
struct RpcProperty<std::map<K, V, C, A>, F> : detail::DictionaryProperty<std::map<K, V, C, A>, K, V, F> {};

template <class K, class V, class C, class A, std::uint32_t F>
struct RpcProperty<std::multimap<K, V, C, A>, F> : detail::DictionaryProperty<std::multimap<K, V, C, A>, K, V, F> {};

template <class A, class B, std::uint32_t F>
struct RpcProperty<std::pair<A, B>, F> {
    typedef std::pair<A, B> Type;
    typedef std::remove_const_t<A> First;
    typedef std::remove_const_t<B> Second;

    static const TypeInfo* GetStaticTypeInfo() {
        static std::atomic<TypeInfo*> thisTypePtr{nullptr};
        return detail::CreateOnce(thisTypePtr, [] {
            const TypeInfo* first = RpcProperty<First>::GetStaticTypeInfo();
            const TypeInfo* second = RpcProperty<Second>::GetStaticTypeInfo();
            TypeInfo* record = new TypeInfo(
                "std", "pair<" + first->GetCppName() + "," + second->GetCppName() + ">",
                first->mXmlName + "," + second->mXmlName, TypeInfo::IS_CLASS | TypeInfo::IS_PAIR | F, second,
                &Serialize, &Deserialize);
            if (record->mPropertyList.empty()) {
                record->AddProperty<Type>(&Type::first, "first", TypeInfo::cDefaultSharedSectionName, nullptr);
                record->AddProperty<Type>(&Type::second, "second", TypeInfo::cDefaultSharedSectionName, nullptr);
            }
            return record;
        });
    }
    static void Serialize(Message& message, const void* value) {
        const Type& pair = *static_cast<const Type*>(value);
        Message::WritePair construct(message);
        RpcProperty<First>::Serialize(message, &pair.first);
        RpcProperty<Second>::Serialize(message, &pair.second);
    }
    // A const member cannot be changed: its value is read and dropped.
    static void Deserialize(void* value, Message& message) {
        Type& pair = *static_cast<Type*>(value);
        Message::ReadPair construct(message);
        readMember<A>(pair.first, message);
        readMember<B>(pair.second, message);
    }

private:
    template <class M>
    static void readMember(M& member, Message& message) {
        if constexpr (std::is_const<M>::value) {
            std::remove_const_t<M> dropped{};
            RpcProperty<std::remove_const_t<M>>::Deserialize(&dropped, message);
        } else {
            RpcProperty<M>::Deserialize(&member, message);
        }
    }
};

// A plain pointer: to a reflected class (written as the object, read as a
// reference or a new object) or to a value (written and read in place).
template <class E, std::uint32_t F>
struct RpcProperty<E*, F> {
    typedef std::remove_const_t<E> Pointee;

    static const TypeInfo* GetStaticTypeInfo() {
        static std::atomic<TypeInfo*> thisTypePtr{nullptr};
        return detail::CreateOnce(thisTypePtr, [] {
            const TypeInfo* pointee = detail::RecordOf<E>();
            return new TypeInfo(std::string(), pointee->GetCppName() + "*", pointee->mXmlName,
                                TypeInfo::IS_POINTER | F, pointee, &Serialize, &Deserialize);
        });
    }
    static void Serialize(Message& message, const void* value) {
        const E* pointer = *static_cast<E* const*>(value);
        if (detail::IsReflectedClass<Pointee>::value || pointer) RpcProperty<Pointee>::Serialize(message, pointer);
    }
    static void Deserialize(void* value, Message& message) {
        E*& pointer = *static_cast<E**>(value);
        if constexpr (detail::IsReflectedClass<Pointee>::value) {
            detail::ReadObjectPointer<Pointee>(message, [&pointer](Pointee* object) { pointer = object; });
        } else if constexpr (!std::is_const<E>::value) {
            if (pointer) RpcProperty<Pointee>::Deserialize(pointer, message);
        }
    }
};

template <class X, std::uint32_t F>
struct RpcProperty<hx::smart_ptr::Ptr<X>, F> {
    typedef hx::smart_ptr::Ptr<X> Type;

    static const TypeInfo* GetStaticTypeInfo() {
        static std::atomic<TypeInfo*> thisTypePtr{nullptr};
        return detail::CreateOnce(thisTypePtr, [] {
            const TypeInfo* pointee = RpcProperty<X>::GetStaticTypeInfo();
            return new TypeInfo("hx::smart_ptr", "Ptr<" + pointee->GetCppName() + ">", pointee->mXmlName,
                                TypeInfo::IS_SMART_POINTER | F, pointee, &Serialize, &Deserialize);
        });
    }
    // A pointer to a reflected class as the plain pointer does; one to a
    // value is written and read in place when it points somewhere.
    static void Serialize(Message& message, const void* value) {
        const X* pointee = static_cast<const Type*>(value)->get();
        if (detail::IsReflectedClass<X>::value || pointee) RpcProperty<X>::Serialize(message, pointee);
    }
    static void Deserialize(void* value, Message& message) {
        Type& pointer = *static_cast<Type*>(value);
        if constexpr (detail::IsReflectedClass<X>::value) {
            detail::ReadObjectPointer<X>(message, [&pointer](X* object) { pointer = object; });
        } else {
            if (pointer) RpcProperty<X>::Deserialize(pointer.get(), message);
        }
    }
};

// ---- method records ---------------------------------------------------------------

namespace detail {

template <class PMF>
struct FunctionTraits;
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...)> {
    typedef C Class;
    typedef R Result;
    typedef std::tuple<A...> Args;
    static const bool kStatic = false;
};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
    typedef void Class;
    typedef R Result;
    typedef std::tuple<A...> Args;
    static const bool kStatic = true;
};

template <class T>
using ValueOf = std::remove_cv_t<std::remove_reference_t<T>>;

template <class Tuple>
struct ArgumentRecords;
template <class... A>
struct ArgumentRecords<std::tuple<A...>> {
    static std::vector<const TypeInfo*> Get() { return {RpcProperty<ValueOf<A>>::GetStaticTypeInfo()...}; }
    typedef std::tuple<ValueOf<A>...> Locals;
};

}  // namespace detail

// The method record of one function type. The function pointer itself is
// kept in the record's pointer bytes.
template <class PMF>
class RpcCall : public MethodInfo {
    typedef detail::FunctionTraits<PMF> Traits;
    typedef typename detail::ArgumentRecords<typename Traits::Args>::Locals Locals;
    static_assert(sizeof(PMF) <= sizeof(FuncAddr), "function pointer wider than the key");

public:
    RpcCall(const std::string& name, const std::string& section, int attributes, const SignatureInfo* signature,
            PMF function)
        : MethodInfo(name, section, attributes, signature, &function, sizeof(PMF)) {}

    // The signature of PMF, built once.
    static const SignatureInfo* GetSignature() {
        static std::atomic<SignatureInfo*> thisTypePtr{nullptr};
        return detail::CreateOnce(thisTypePtr, [] {
            SignatureInfo* thisCall = new SignatureInfo();
            thisCall->mResult = RpcProperty<detail::ValueOf<typename Traits::Result>>::GetStaticTypeInfo();
            thisCall->mArguments = detail::ArgumentRecords<typename Traits::Args>::Get();
            thisCall->mIsStatic = Traits::kStatic;
            return thisCall;
        });
    }

    // Reads one local per parameter from the message, then calls the
    // function (a member on object, dispatched virtually); the result is
    // dropped.
    void Invoke(IExternizable* object, Message& message) const override {
        PMF function;
        std::memcpy(&function, mFuncAddr.data(), sizeof(PMF));
        Locals locals{};
        std::apply([&](auto&... local) { mSignature->DeserializeArgs(message, &local...); }, locals);
        if constexpr (Traits::kStatic) {
            std::apply([&](auto&... local) { function(local...); }, locals);
        } else {
            typedef typename Traits::Class Class;
            Class* target = dynamic_cast<Class*>(object);
            if (!target) {
                detail::LogForeignTarget(mFuncName);
                return;
            }
            std::apply([&](auto&... local) { (target->*function)(local...); }, locals);
        }
    }
};

template <class... A>
void SignatureInfo::SerializeArgs(Message& message, const A*... args) const {
    static_assert(sizeof...(A) <= 10, "at most ten arguments");
    const void* values[] = {static_cast<const void*>(args)..., nullptr};
    const std::size_t count = std::min(sizeof...(A), mArguments.size());
    for (std::size_t i = 0; i < count; ++i) mArguments[i]->mSerializeFunc(message, values[i]);
}

template <class... A>
void SignatureInfo::DeserializeArgs(Message& message, A*... args) const {
    static_assert(sizeof...(A) <= 10, "at most ten arguments");
    void* values[] = {static_cast<void*>(args)..., nullptr};
    const std::size_t count = std::min(sizeof...(A), mArguments.size());
    for (std::size_t i = 0; i < count; ++i) mArguments[i]->mDeserializeFunc(values[i], message);
}

// ---- member templates of TypeInfo ------------------------------------------------------

template <class PMF>
const MethodInfo* TypeInfo::AddMethod(int attributes, PMF fn, const std::string& name, const std::string& section,
                                      const char*) {
    const SignatureInfo* signature = RpcCall<PMF>::GetSignature();
    return AddMethod(new RpcCall<PMF>(name, section, attributes, signature, fn));
}

template <class X, class T, class C>
const PropertyInfo* TypeInfo::AddProperty(T C::*member, const std::string& name, const std::string& section,
                                          const char* comment) {
    T X::*own = member;
    unsigned long offset = detail::MemberOffset<X>(own);
    if constexpr (std::is_base_of<IExternizable, X>::value) offset -= detail::ExternizableOffset<X>();
    return AddProperty(new PropertyInfo(name, section, detail::RecordOf<T>(), offset, comment));
}

template <class X, class T>
const PropertyInfo* TypeInfo::AddProperty(T* staticMember, const std::string& name, const std::string& section,
                                          const char* comment) {
    return AddProperty(new PropertyInfo(name, section, detail::RecordOf<T, TypeInfo::IS_STATIC>(),
                                        reinterpret_cast<unsigned long>(staticMember), comment));
}

// ---- class declarations ---------------------------------------------------------------

// The body of X::GetStaticTypeInfo: opens X's bare record to its builder,
// then gives it its class version, factory, write and read functions, base
// (IExternizable first, replaced by base() when that is another class),
// documentation and members (declare), all under the write lock of
// gCreateTypeLock; the finished record is published.
template <class X>
TypeInfo* DeclareClass(std::atomic<TypeInfo*>& published, TypeInfo* (*base)(), const char* doc,
                       void (*declare)(TypeInfo&)) {
    static std::atomic<TypeInfo*> open{nullptr};
    return detail::CreateOnce(published, [&]() {
        TypeInfo* record = X::GetTypeInfoLocation();
        open.store(record, std::memory_order_relaxed);
        static const ClassVersion versionInfo(ClassVersion::TYPE_REFLECTED_CLASS, record->mCppName.c_str(),
                                              cReflectedClassRevision, cReflectedClassRevision);
        record->mClassVersion = &versionInfo;
        record->mCreateFunc = &X::CreateClass_;
        record->mSerializeFunc = &RpcProperty<X>::Serialize;
        record->mDeserializeFunc = &RpcProperty<X>::Deserialize;
        constexpr bool isRoot = std::is_same<X, IExternizable>::value;  // the root has no base
        if (!isRoot) record->SetBaseClass(IExternizable::GetStaticTypeInfo());
        if (base && base != &IExternizable::GetStaticTypeInfo) record->SetBaseClass(base());
        if (doc) record->mAnnotations[TypeInfo::ClassDocAnnotation] = doc;
        declare(*record);
        if (!isRoot) IExternizable::OnFinishReflectionSetup(record);
        return record;
    }, &open);
}

}  // namespace sl

// Inside the class body of a reflected class: the record-location function
// (the record is named from its qualified name), GetStaticTypeInfo, the
// factory CreateClass_ and InitTypeInfo. Leaves the access at public.
#define SL_REFLECTED_CLASS()                                                                                  \
public:                                                                                                       \
    static ::sl::TypeInfo* GetTypeInfoLocation() {                                                            \
        static ::sl::TypeInfo* const thisClass = new ::sl::TypeInfo(                                          \
            ::hx::QualifiedFunctionName(__PRETTY_FUNCTION__), ::sl::TypeInfo::IS_CLASS, nullptr, nullptr, nullptr); \
        return thisClass;                                                                                     \
    }                                                                                                         \
    static ::sl::TypeInfo* GetStaticTypeInfo();                                                               \
    static ::sl::IExternizable* CreateClass_(const std::string& name, bool flag);                             \
    const ::sl::TypeInfo* InitTypeInfo() const override;                                                      \
    static void DeclareReflection_(::sl::TypeInfo& record_);

// In one source file: the definitions, then the members in declaration order
// (SL_REFLECT_METHOD, SL_REFLECT_PROPERTY or record_.AddMethod for an
// overloaded method), closed by SL_REFLECTION_END. BASE is the reflected base
// class or sl::IExternizable; DOC the documentation text or nullptr.
#define SL_REFLECTION_BEGIN(X, BASE, DOC)                                                              \
    ::sl::TypeInfo* X::GetStaticTypeInfo() {                                                           \
        static std::atomic<::sl::TypeInfo*> thisTypePtr{nullptr};                                      \
        return ::sl::DeclareClass<X>(thisTypePtr, &BASE::GetStaticTypeInfo, DOC, &X::DeclareReflection_); \
    }                                                                                                  \
    ::sl::IExternizable* X::CreateClass_(const std::string&, bool) { return ::sl::detail::CreateDefault<X>(); } \
    const ::sl::TypeInfo* X::InitTypeInfo() const {                                                    \
        ::hx::threading::ReaderLock hold(&::sl::gCreateTypeLock);                                      \
        return GetStaticTypeInfo();                                                                    \
    }                                                                                                  \
    void X::DeclareReflection_(::sl::TypeInfo& record_) {                                              \
        typedef X ThisClass_;                                                                          \
        static_cast<void>(sizeof(ThisClass_));                                                         \
        static_cast<void>(record_);

#define SL_REFLECT_METHOD(ATTRIBUTES, NAME) \
    record_.AddMethod(ATTRIBUTES, &ThisClass_::NAME, #NAME, ::sl::TypeInfo::cDefaultSharedSectionName, nullptr)

#define SL_REFLECT_PROPERTY(NAME) \
    record_.AddProperty<ThisClass_>(&ThisClass_::NAME, #NAME, ::sl::TypeInfo::cDefaultSharedSectionName, nullptr)

// A property that never leaves the process (see PropertyInfo::mLocal).
#define SL_REFLECT_LOCAL_PROPERTY(NAME) \
    (SL_REFLECT_PROPERTY(NAME), record_.SetLocalProperty(#NAME))

#define SL_REFLECTION_END() }

#include "remote_objects/ExternizableInvoke.h"
