// Type records: name splitting, value records of every kind, trait output,
// method tables and signatures.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "LogTiming.h"
#include "reflection/Reflection.h"
#include "ReflectionProbes.h"
#include "graphic/RGBQUAD.h"

namespace {

using sl::RpcProperty;
using sl::TypeInfo;

template <class T>
std::string Printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(TypeInfoNames, ClassAndScopeOfQualifiedNames) {
    struct Case {
        const char* qualified;
        const char* cls;
        const char* scope;
    } cases[] = {
        {"sl::RPCServerBios::GetTypeInfoLocation", "RPCServerBios", "sl"},
        {"a::b::C::f", "C", "a::b"},
        {"A::f", "A", ""},
        {"plain", "plain", ""},
    };
    // The last part of a qualified name is the function, the one before it the class and the rest
    // the scope: "a::b::C::f" gives "C" and "a::b". A name with no "::" is taken whole as the
    // class.
    for (const Case& c : cases) {
        EXPECT_EQ(TypeInfo::GetClass(c.qualified), c.cls) << c.qualified;
        EXPECT_EQ(TypeInfo::GetScope(c.qualified), c.scope) << c.qualified;
    }
    // The return type, "static" and the parameter list are cut away, which leaves a name the
    // record constructor can split.
    EXPECT_EQ(hx::QualifiedFunctionName("static sl::TypeInfo* sl::RPCServerBios::GetTypeInfoLocation()"),
              "sl::RPCServerBios::GetTypeInfoLocation");
    TypeInfo record("sl::RPCServerBios::GetTypeInfoLocation", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    EXPECT_EQ(record.mScope, "sl");
    EXPECT_EQ(record.mCppName, "RPCServerBios");
    EXPECT_EQ(record.mXmlName, "RPCServerBios");
    EXPECT_EQ(record.mDefaultTransportPriority, 9u);
}

TEST(TypeInfoNames, ClassRecordsAreNamedFromTheCompilersFunctionText) {
    const TypeInfo* nested = sl::ReflectionOuter::B::GetStaticTypeInfo();
    EXPECT_EQ(nested->mScope, "sl::ReflectionOuter");
    EXPECT_EQ(nested->mCppName, "B");
    EXPECT_EQ(nested->mXmlName, "B");
    const TypeInfo* global = ReflectionGlobalProbe::GetStaticTypeInfo();
    EXPECT_EQ(global->mScope, "");
    EXPECT_EQ(global->mCppName, "ReflectionGlobalProbe");
    const TypeInfo* probe = sl::ReflectionProbe::GetStaticTypeInfo();
    EXPECT_EQ(probe->mScope, "sl");
    EXPECT_EQ(probe->GetCppName(), "sl::ReflectionProbe");
}

// An enumeration declared only in this test; it must get the same description as hx::ErrorID.
enum class Colour { Red, Green };

struct Row {
    const TypeInfo* record;
    const char* cpp;
    const char* xml;
    // The sum of the TypeTraitsConstants bits: 129 is 1 + 128 (intrinsic, const), 257 is 1 + 256
    // (static), 385 has all three and 1025 is 1 + 1024 (enum).
    std::uint32_t traits;
};

TEST(ValueRecords, BasicTypesEnumerationsAndVoid) {
    // The second template argument of RpcProperty carries the qualifiers: 128 for const, 256 for
    // static, 384 for both. They are added to the traits and put before the C++ name, while the
    // XML name stays that of the plain type. A type without a description of its own, such as
    // hx::RGBQUAD, gets the "unknown" record with traits 0.
    const Row rows[] = {
        {RpcProperty<bool>::GetStaticTypeInfo(), "bool", "xs:boolean", 1},
        {RpcProperty<short>::GetStaticTypeInfo(), "signed short", "xs:int", 1},
        {RpcProperty<unsigned short>::GetStaticTypeInfo(), "unsigned short", "xs:int", 1},
        {RpcProperty<int>::GetStaticTypeInfo(), "signed int", "xs:int", 1},
        {RpcProperty<unsigned int>::GetStaticTypeInfo(), "unsigned int", "xs:int", 1},
        {RpcProperty<float>::GetStaticTypeInfo(), "float", "xs:float", 1},
        {RpcProperty<double>::GetStaticTypeInfo(), "double", "xs:double", 1},
        {RpcProperty<std::tm>::GetStaticTypeInfo(), "tm", "xs:dateTime", 1},
        {RpcProperty<std::uint64_t>::GetStaticTypeInfo(), "ACE_UINT64", "xs:long", 1},
        {RpcProperty<std::int64_t>::GetStaticTypeInfo(), "ACE_INT64", "xs:long", 1},
        {RpcProperty<long long>::GetStaticTypeInfo(), "ACE_INT64", "xs:long", 1},
        {RpcProperty<std::string>::GetStaticTypeInfo(), "std::string", "xs:string", 1},
        {RpcProperty<hx::mem::MemoryAtomList>::GetStaticTypeInfo(), "hx::mem::MemoryAtomList", "sl:byteArray", 1},
        {RpcProperty<hx::Point>::GetStaticTypeInfo(), "hx::Point", "sl:Point", 1},
        {RpcProperty<hx::Rect>::GetStaticTypeInfo(), "hx::Rect", "sl:Rect", 1},
        {RpcProperty<hx::Region>::GetStaticTypeInfo(), "hx::Region", "sl:Region", 1},
        {RpcProperty<int, 128>::GetStaticTypeInfo(), "const signed int", "xs:int", 129},
        {RpcProperty<int, 256>::GetStaticTypeInfo(), "static signed int", "xs:int", 257},
        {RpcProperty<int, 384>::GetStaticTypeInfo(), "static const signed int", "xs:int", 385},
        {RpcProperty<void>::GetStaticTypeInfo(), "void", "xs:void", 512},
        {RpcProperty<hx::ErrorID>::GetStaticTypeInfo(), "enum", "xs:int", 1025},
        {RpcProperty<Colour>::GetStaticTypeInfo(), "enum", "xs:int", 1025},
        {RpcProperty<hx::RGBQUAD>::GetStaticTypeInfo(), "unknown", "unknown", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.record->GetCppName(), r.cpp);
        EXPECT_EQ(r.record->mXmlName, r.xml) << r.cpp;
        EXPECT_EQ(r.record->mTypeTraits, r.traits) << r.cpp;
        EXPECT_EQ(r.record->mScope, "") << r.cpp;
        EXPECT_EQ(r.record->mNestedType, nullptr) << r.cpp;
    }
    // A qualified type has a record of its own, but asking twice for the same type gives the same
    // address. Records can therefore be compared by pointer, as the tests here do.
    EXPECT_NE(RpcProperty<int>::GetStaticTypeInfo(), (RpcProperty<int, 128>::GetStaticTypeInfo()));
    EXPECT_EQ(RpcProperty<int>::GetStaticTypeInfo(), RpcProperty<int>::GetStaticTypeInfo());
}

TEST(ValueRecords, ContainersPairsAndPointers) {
    const TypeInfo* vec = RpcProperty<std::vector<unsigned int>>::GetStaticTypeInfo();
    EXPECT_EQ(vec->mXmlName, "sl:array[xs:int]");
    EXPECT_EQ(vec->mCppName, "vector<unsigned int>");
    EXPECT_EQ(vec->GetCppName(), "std::vector<unsigned int>");
    EXPECT_EQ(vec->mTypeTraits, 32u);
    EXPECT_EQ(vec->mNestedType, RpcProperty<unsigned int>::GetStaticTypeInfo());

    typedef std::map<std::string, std::string> Dict;
    const TypeInfo* map = RpcProperty<Dict>::GetStaticTypeInfo();
    EXPECT_EQ(map->mXmlName, "sl:dict[xs:string,xs:string]");
    EXPECT_EQ(map->mCppName, "map<std::pair<std::string,std::string>>");
    EXPECT_EQ(map->mTypeTraits, 64u);
    // A map nests its value_type: a pair whose key is const. The pair's record then describes both
    // halves as properties.
    const TypeInfo* pair = map->mNestedType;
    ASSERT_EQ(pair, (RpcProperty<std::pair<const std::string, std::string>>::GetStaticTypeInfo()));
    // IS_CLASS (2) plus 2048.
    EXPECT_EQ(pair->mTypeTraits, 2050u);
    EXPECT_EQ(pair->mXmlName, "xs:string,xs:string");
    EXPECT_EQ(pair->mNestedType, RpcProperty<std::string>::GetStaticTypeInfo());
    ASSERT_EQ(pair->mPropertyList.size(), 2u);  // asked for again above: still two
    EXPECT_EQ(pair->mPropertyList[0]->mName, "first");
    // "first" is described with the const flag 128, since a map's key cannot be changed, while
    // mNestedType above is the plain string record.
    EXPECT_EQ(pair->mPropertyList[0]->mType, (RpcProperty<std::string, 128>::GetStaticTypeInfo()));
    EXPECT_EQ(pair->mPropertyList[1]->mName, "second");
    EXPECT_EQ(pair->mPropertyList[1]->mType, RpcProperty<std::string>::GetStaticTypeInfo());
    // offsetof is a macro, so a type with a comma in its arguments needs a typedef to pass through
    // it.
    typedef std::pair<const std::string, std::string> StringPair;
    EXPECT_EQ(pair->mPropertyList[1]->mOffset, offsetof(StringPair, second));

    const TypeInfo* intPair = RpcProperty<std::pair<const int, std::string>>::GetStaticTypeInfo();
    EXPECT_EQ(intPair->mCppName, "pair<signed int,std::string>");
    EXPECT_EQ(intPair->mXmlName, "xs:int,xs:string");

    const TypeInfo* smart = RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::GetStaticTypeInfo();
    EXPECT_EQ(smart->mScope, "hx::smart_ptr");
    EXPECT_EQ(smart->mCppName, "Ptr<sl::ReflectionProbe>");
    // The XML name is the pointee's, without the Ptr, so the name in a document is one that a type
    // repository can look up.
    EXPECT_EQ(smart->mXmlName, "ReflectionProbe");
    EXPECT_EQ(smart->mTypeTraits, 16u);
    EXPECT_EQ(smart->mNestedType, sl::ReflectionProbe::GetStaticTypeInfo());

    // A static member that points to a const map.
    const TypeInfo* staticPointer = RpcProperty<const std::map<int, std::string>*, 256>::GetStaticTypeInfo();
    // 264 is IS_POINTER (8) plus IS_STATIC (256). The const belongs to the map and not to the
    // pointer, so it shows in the nested record: 192 is 64 + 128.
    EXPECT_EQ(staticPointer->mTypeTraits, 264u);
    EXPECT_EQ(staticPointer->mNestedType, (RpcProperty<std::map<int, std::string>, 128>::GetStaticTypeInfo()));
    EXPECT_EQ(staticPointer->mNestedType->mTypeTraits, 192u);
    EXPECT_EQ(staticPointer->mCppName, "const std::map<std::pair<signed int,std::string>>*");
}

TEST(ValueRecords, TraitOutput) {
    struct Case {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "TypeInfo::IS_UNKNOWN"},
        {1, "TypeInfo::IS_INTRINSINC"},
        {2, "TypeInfo::IS_CLASS"},
        {8, "TypeInfo::IS_POINTER"},
        {16, "TypeInfo::IS_SMART_POINTER"},
        {32, "TypeInfo::IS_ARRAY"},
        {64, "TypeInfo::IS_ASSOCIATED_ARRAY"},
        {128, "TypeInfo::IS_CONST"},
        {256, "TypeInfo::IS_STATIC"},
        {512, "TypeInfo::IS_VOID"},
        {1024, "TypeInfo::IS_ENUM"},
        {4, "unknown TypeInfo::TypeTraitsConstants id (4)"},
        {129, "unknown TypeInfo::TypeTraitsConstants id (129)"},
        {2048, "unknown TypeInfo::TypeTraitsConstants id (2048)"},
    };
    // Only single named bits have a text. A combination such as 129 prints as unknown with its
    // number, and so do 4 and 2048, which have no name here.
    for (const Case& c : cases)
        EXPECT_EQ(Printed(static_cast<TypeInfo::TypeTraitsConstants>(c.value)), c.text);
}

TEST(ValueRecords, StaticAndConstMembersTakeTheirTraitsFromTheDeclaration) {
    TypeInfo record("sl::Holder::f", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    // These locals play the part of static class members: taking their address gives an ordinary
    // pointer, not a pointer to member, and that is what marks the property as static.
    static const std::string sName = "x";
    static const unsigned int sLimit = 3;
    static const std::map<int, std::string>* sTable = nullptr;
    const sl::PropertyInfo* name = record.AddProperty<sl::ReflectionProbe>(&sName, "sName", "Default", nullptr);
    const sl::PropertyInfo* limit = record.AddProperty<sl::ReflectionProbe>(&sLimit, "sLimit", "Default", nullptr);
    const sl::PropertyInfo* table = record.AddProperty<sl::ReflectionProbe>(&sTable, "sTable", "Default", nullptr);
    EXPECT_EQ(name->mType->GetCppName(), "static const std::string");
    EXPECT_EQ(limit->mType->mTypeTraits, 385u);
    // sTable points to a const map but is itself not const, so 128 is absent: 8 + 256.
    EXPECT_EQ(table->mType->mTypeTraits, 264u);
    // For a static member mOffset is the address itself, because there is no object to add an
    // offset to.
    EXPECT_EQ(name->mOffset, reinterpret_cast<unsigned long>(&sName));
    EXPECT_EQ(Printed(*limit), "unsigned int sLimit;");
}

// ---- methods ------------------------------------------------------------------

struct Target : sl::IExternizable {
    // These functions are used for their types and addresses and are not called here, so the
    // bodies stay empty.
    void A(const std::string&, int) {}
    void B() {}
};
static void PlainFunction(int) {}

TEST(MethodTables, SignaturesRecordPlainValueTypes) {
    const sl::SignatureInfo* sig = sl::RpcCall<void (Target::*)(const std::string&, int)>::GetSignature();
    EXPECT_EQ(sig->mResult, RpcProperty<void>::GetStaticTypeInfo());
    ASSERT_EQ(sig->mArguments.size(), 2u);
    // The parameter is a const reference, yet the signature records the plain std::string type.
    // The same holds for the const reference returned by the method further down.
    EXPECT_EQ(sig->mArguments[0]->GetCppName(), "std::string");
    EXPECT_EQ(sig->mArguments[1]->GetCppName(), "signed int");
    EXPECT_FALSE(sig->mIsStatic);
    EXPECT_FALSE(sig->mIsCreate);
    EXPECT_EQ(sig, (sl::RpcCall<void (Target::*)(const std::string&, int)>::GetSignature()));

    const sl::SignatureInfo* plain = sl::RpcCall<void (*)(int)>::GetSignature();
    // A plain function pointer, as opposed to a pointer to member, makes the signature static.
    EXPECT_TRUE(plain->mIsStatic);
    const sl::SignatureInfo* result = sl::RpcCall<const std::string& (Target::*)() const>::GetSignature();
    EXPECT_EQ(result->mResult, RpcProperty<std::string>::GetStaticTypeInfo());

    TypeInfo record("sl::Target::f", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    const sl::MethodInfo* member = record.AddMethod(8, &Target::A, "A", "Default", nullptr);
    const sl::MethodInfo* function = record.AddMethod(1, &PlainFunction, "Plain", "Default", nullptr);
    auto pmf = &Target::A;
    auto pf = &PlainFunction;
    // A method is found by the raw bytes of its pointer, so the caller passes the address of a
    // pointer variable and its size. A member pointer and a function pointer can differ in size,
    // which is why the size goes along.
    EXPECT_EQ(record.GetMethodNameHelper(&pmf, sizeof pmf), "A");
    EXPECT_EQ(record.GetMethodNameHelper(&pf, sizeof pf), "Plain");
    EXPECT_EQ(std::memcmp(member->mFuncAddr.data(), &pmf, sizeof pmf), 0);
    // mFuncAddr has room beyond a function pointer; the byte right behind the pointer is zero.
    EXPECT_EQ(function->mFuncAddr[sizeof pf], 0);
    EXPECT_EQ(Printed(*member), "void A( std::string, signed int);");
    EXPECT_EQ(Printed(*function), "static void Plain( signed int);");
    EXPECT_TRUE(record.HasSharedSection("Default"));
    EXPECT_FALSE(record.HasSharedSection("Configuration"));
}

TEST(MethodTables, EqualPointerBytesKeepBothNamesAndLogEveryLaterAddition) {
    hx_test::LogCapture log(hx::LogError);
    TypeInfo record("sl::Target::f", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    record.AddMethod(8, &Target::A, "first", "Default", nullptr);
    record.AddMethod(8, &Target::A, "second", "Default", nullptr);
    // "second" is logged because its pointer bytes equal those of "first". Both stay reachable by
    // name, but the bytes can lead to just one name, the later one.
    ASSERT_TRUE(log.WaitFor("func \"second\" has not a unique adress, has it an empty body?!"));
    EXPECT_NE(record.GetMethod("first"), nullptr);
    EXPECT_NE(record.GetMethod("second"), nullptr);
    auto pmf = &Target::A;
    EXPECT_EQ(record.GetMethodNameHelper(&pmf, sizeof pmf), "second");
    // Target::B was not added before, yet "third" is logged as well: after one clash the later
    // additions to this record report it too. "first", added before the clash, does not appear.
    record.AddMethod(8, &Target::B, "third", "Default", nullptr);
    EXPECT_TRUE(log.WaitFor("func \"third\" has not a unique adress"));
    EXPECT_EQ(log.Find("func \"first\""), -1);

    // A name added twice: the name map holds the later record, the list both.
    TypeInfo twice("sl::Target::f", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    twice.AddMethod(8, &Target::A, "same", "Default", nullptr);
    const sl::MethodInfo* later = twice.AddMethod(8, &Target::B, "same", "Default", nullptr);
    EXPECT_EQ(twice.mMethodList.size(), 2u);
    EXPECT_EQ(twice.GetMethod("same"), later);
}

TEST(MethodTables, LookupsWalkTheBaseChain) {
    const TypeInfo* child = sl::ReflectionProbeChild::GetStaticTypeInfo();
    EXPECT_EQ(child->mBaseClass, sl::ReflectionProbe::GetStaticTypeInfo());
    EXPECT_EQ(child->GetMethod("Set"), sl::ReflectionProbe::GetStaticTypeInfo()->GetMethod("Set"));
    EXPECT_TRUE(child->HasMethod("Extra"));
    EXPECT_FALSE(child->HasMethod("Nope"));
    EXPECT_EQ(child->GetMethod("Nope"), nullptr);
    auto set = &sl::ReflectionProbe::Clear;
    EXPECT_EQ(child->GetMethodNameHelper(&set, sizeof set), "Clear");
    // Neither the child's record nor its base holds this pointer, so the search runs to the end of
    // the chain and gives no name.
    auto unknown = &Target::B;
    EXPECT_EQ(child->GetMethodNameHelper(&unknown, sizeof unknown), "");
    // A section found in the base is remembered by the derived record.
    EXPECT_TRUE(child->HasSharedSection("Default"));
    // Depends on the HasSharedSection call just above: that search stores the section in the
    // child's own set.
    EXPECT_EQ(child->GetSharedSections().count("Default"), 1u);
}

}  // namespace
