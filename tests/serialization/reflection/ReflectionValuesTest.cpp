// Values and calls through the write and read functions of the records,
// observed with a recording message.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "RecordingMessage.h"
#include "reflection/Reflection.h"
#include "ReflectionProbes.h"
#include "graphic/RGBQUAD.h"

namespace {

using sl::RpcProperty;
using sl_test::RecordingMessage;
// Expected content of mLines, one string per recorded call: the call's name, then the value for a
// write, as in "SignedInt 7". The assertions put a braced ValueLines in parentheses because the
// macro would otherwise split it at its commas.
typedef std::vector<std::string> ValueLines;

TEST(ReflectionValues, InvokeReadsTheArgumentsInOrderAndDispatchesVirtually) {
    // The method record comes from the base class while the object at the call is a child, so the
    // "child:" prefix in the result shows that the override ran.
    const sl::MethodInfo* set = sl::ReflectionProbe::GetStaticTypeInfo()->GetMethod("Set");
    ASSERT_NE(set, nullptr);
    RecordingMessage message;
    message.Feed({"key", "42"});
    hx::smart_ptr::Ptr<sl::ReflectionProbeChild> child(new sl::ReflectionProbeChild());
    set->Invoke(child.get(), message);
    EXPECT_EQ(child->mName, "child:key=42");
    EXPECT_TRUE(message.mInput.empty());

    // Writing the same arguments through the signature.
    const std::string key = "k";
    const int value = 7;
    set->mSignature->SerializeArgs(message, &key, &value);
    EXPECT_EQ(message.mLines, (ValueLines{"String k", "SignedInt 7"}));
}

TEST(ReflectionValues, BasicValuesAndEnumerations) {
    RecordingMessage message;
    // An enumeration travels as a signed int: 0x20003 is 2 * 65536 + 3 = 131075, the number
    // expected below. In the other direction 131272 is 131072 + 200, which is 0x200C8.
    const hx::ErrorID error = static_cast<hx::ErrorID>(0x20003);
    const std::int64_t big = -5;
    const bool yes = true;
    RpcProperty<hx::ErrorID>::Serialize(message, &error);
    RpcProperty<std::int64_t>::Serialize(message, &big);
    RpcProperty<bool>::Serialize(message, &yes);
    EXPECT_EQ(message.mLines, (ValueLines{"SignedInt 131075", "SignedLong -5", "Bool true"}));

    message.Feed({"131272", "-9"});
    hx::ErrorID read = static_cast<hx::ErrorID>(0);
    long long wide = 0;
    RpcProperty<hx::ErrorID>::Deserialize(&read, message);
    RpcProperty<long long>::Deserialize(&wide, message);
    EXPECT_EQ(static_cast<int>(read), 0x200C8);
    EXPECT_EQ(wide, -9);

    // A smart pointer to a value type carries the value when it has one.
    message.mLines.clear();
    // The pointer is null for the first Serialize and set for the second. The single "Region" line
    // therefore belongs to the second call: a null pointer to a value type writes nothing, not
    // even a marker.
    hx::smart_ptr::Ptr<hx::Region> region;
    RpcProperty<hx::smart_ptr::Ptr<hx::Region>>::Serialize(message, &region);
    region = new hx::Region();
    RpcProperty<hx::smart_ptr::Ptr<hx::Region>>::Serialize(message, &region);
    EXPECT_EQ(message.mLines, (ValueLines{"Region"}));
}

TEST(ReflectionValues, ArraysAndMaps) {
    RecordingMessage message;
    const std::map<std::string, int> map{{"b", 2}, {"a", 1}};
    RpcProperty<std::map<std::string, int>>::Serialize(message, &map);
    EXPECT_EQ(message.mLines,
              (ValueLines{"StartWriteArray sl:dict[xs:string,xs:int]", "StartWritePair", "String a", "SignedInt 1",
                     "StopWritePair", "StartWritePair", "String b", "SignedInt 2", "StopWritePair", "StopWriteArray"}));

    // A repeated key keeps the first value; the map is emptied first.
    std::map<std::string, int> read{{"old", 9}};
    // The first input is the pair count, then keys and values alternate: a=1, a=2, c=3. The second
    // "a" is still read in full, which keeps the later input in step, and then dropped.
    message.Feed({"3", "a", "1", "a", "2", "c", "3"});
    RpcProperty<std::map<std::string, int>>::Deserialize(&read, message);
    EXPECT_EQ(read, (std::map<std::string, int>{{"a", 1}, {"c", 3}}));

    // A multimap is the same dictionary on the wire and keeps every pair,
    // equal keys in their order.
    message.mLines.clear();
    // std::multimap keeps equal keys in insertion order, so b=2 is written before b=3.
    const std::multimap<std::string, int> multi{{"b", 2}, {"a", 1}, {"b", 3}};
    RpcProperty<std::multimap<std::string, int>>::Serialize(message, &multi);
    EXPECT_EQ(message.mLines,
              (ValueLines{"StartWriteArray sl:dict[xs:string,xs:int]", "StartWritePair", "String a", "SignedInt 1",
                          "StopWritePair", "StartWritePair", "String b", "SignedInt 2", "StopWritePair",
                          "StartWritePair", "String b", "SignedInt 3", "StopWritePair", "StopWriteArray"}));
    // The typedef keeps the comma of the template arguments out of EXPECT_EQ, which would take it
    // for an argument separator.
    typedef std::multimap<std::string, int> ValuesMultimap;
    EXPECT_EQ(RpcProperty<ValuesMultimap>::GetStaticTypeInfo()->mTypeTraits, sl::TypeInfo::IS_ASSOCIATED_ARRAY);
    std::multimap<std::string, int> readMulti{{"old", 9}};
    message.Feed({"3", "a", "2", "a", "1", "c", "3"});
    RpcProperty<std::multimap<std::string, int>>::Deserialize(&readMulti, message);
    // Equality of multimaps compares the elements in sequence, so this also checks that a=2, read
    // first, stands before a=1.
    const std::multimap<std::string, int> expected{{"a", 2}, {"a", 1}, {"c", 3}};
    EXPECT_EQ(readMulti, expected);

    // Zero elements empty the container; a full vector is replaced.
    std::vector<unsigned int> numbers{1, 2, 3};
    message.Feed({"0"});
    RpcProperty<std::vector<unsigned int>>::Deserialize(&numbers, message);
    EXPECT_TRUE(numbers.empty());
    numbers = {7, 8, 9};
    message.Feed({"2", "4", "5"});
    RpcProperty<std::vector<unsigned int>>::Deserialize(&numbers, message);
    EXPECT_EQ(numbers, (std::vector<unsigned int>{4, 5}));

    std::set<int> unique;
    // The count is the number of values to read, not the final size: three are read and the
    // repeated 1 leaves two in the set.
    message.Feed({"3", "1", "1", "2"});
    RpcProperty<std::set<int>>::Deserialize(&unique, message);
    EXPECT_EQ(unique, (std::set<int>{1, 2}));

    message.mLines.clear();
    // std::vector<bool> stores bits and hands out proxies, so an element has no bool whose address
    // could be passed on as for other vectors. It must still be written as one Bool per element.
    const std::vector<bool> flags{true, false};
    RpcProperty<std::vector<bool>>::Serialize(message, &flags);
    EXPECT_EQ(message.mLines,
              (ValueLines{"StartWriteArray sl:array[xs:boolean]", "Bool true", "Bool false", "StopWriteArray"}));
}

TEST(ReflectionValues, ConstructsAreClosedWhenAReadThrows) {
    struct Case {
        const char* what;
        std::function<void(RecordingMessage&)> read;
        std::initializer_list<std::string> input;
        const char* lastLine;
    };
    const Case cases[] = {
        {"array",
         [](RecordingMessage& m) {
             // The count announces two ints and one is given. The second read throws, and the stop
             // call must come from stack unwinding for "StopReadArray" to be the last line.
             std::vector<int> v;
             RpcProperty<std::vector<int>>::Deserialize(&v, m);
         },
         {"2", "1"},
         "StopReadArray"},
        {"reference",
         [](RecordingMessage& m) {
             // No repository is set, so "Nope" falls back to a default ReflectionProbe. It reads
             // its name, finds no count and throws inside the object, with the reference still
             // open around it.
             hx::smart_ptr::Ptr<sl::ReflectionProbe> p;
             RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::Deserialize(&p, m);
         },
         {"", "Nope", "name"},
         "StopTryReadReference"},
    };
    hx_test::LogCapture log(hx::LogError);
    for (const Case& c : cases) {
        RecordingMessage message;
        message.Feed(c.input);
        EXPECT_THROW(c.read(message), std::runtime_error) << c.what;
        ASSERT_FALSE(message.mLines.empty()) << c.what;
        EXPECT_EQ(message.mLines.back(), c.lastLine) << c.what;
    }
    // A pair of a map: the pair and the array are both closed.
    RecordingMessage pairMessage;
    // One pair is announced and only its key is there; the int read throws. The inner construct
    // closes before the outer one, as the order of the stop lines shows.
    pairMessage.Feed({"1", "k"});
    std::map<std::string, int> map;
    EXPECT_THROW((RpcProperty<std::map<std::string, int>>::Deserialize(&map, pairMessage)), std::runtime_error);
    EXPECT_EQ(pairMessage.mLines, (ValueLines{"StartReadArray", "StartReadPair", "StopReadPair", "StopReadArray"}));
}

TEST(ReflectionValues, ObjectPointers) {
    hx_test::LogCapture log(hx::LogError);
    // A null pointer is written as the reference "NULL" with the class's name.
    RecordingMessage message;
    hx::smart_ptr::Ptr<sl::ReflectionProbe> none;
    RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::Serialize(message, &none);
    sl::ReflectionProbe* plain = nullptr;
    RpcProperty<sl::ReflectionProbe*>::Serialize(message, &plain);
    EXPECT_EQ(message.mLines, (ValueLines{"StartWriteReference ReflectionProbe '' NULL", "StopWriteReference",
                                     "StartWriteReference ReflectionProbe '' NULL", "StopWriteReference"}));

    // A reference with a path creates nothing; no object has the path.
    const int constructed = sl::ReflectionProbe::sConstructed.load();
    hx::smart_ptr::Ptr<sl::ReflectionProbe> pointer(new sl::ReflectionProbe());
    message.Feed({"a/b"});
    RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::Deserialize(&pointer, message);
    EXPECT_FALSE(pointer);
    // The one extra construction is the object the test itself put into pointer above. Deserialize
    // made none, and it cleared the pointer it was given.
    EXPECT_EQ(sl::ReflectionProbe::sConstructed.load(), constructed + 1);

    // A complete object of a class the repository knows: created and read.
    hx::smart_ptr::Ptr<sl::TypeRepository> repository(new sl::TypeRepository());
    (*repository)["ReflectionProbeChild"] = sl::ReflectionProbeChild::GetStaticTypeInfo();
    message.SetTypeRepository(repository);
    // Order of the input: the reference's path, the class name looked up in the repository, then
    // what the object reads itself, mName and mCount.
    message.Feed({"", "ReflectionProbeChild", "name", "5"});
    RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::Deserialize(&pointer, message);
    ASSERT_TRUE(pointer);
    EXPECT_NE(dynamic_cast<sl::ReflectionProbeChild*>(pointer.get()), nullptr);
    EXPECT_EQ(pointer->mName, "name");
    EXPECT_EQ(pointer->mCount, 5);
    // Only ReflectionProbeChild is registered, so this name takes the default route: an object of
    // the pointer's own class, which here is the class named.
    message.Feed({"", "ReflectionProbe", "plain", "6"});
    RpcProperty<sl::ReflectionProbe*>::Deserialize(&plain, message);
    ASSERT_NE(plain, nullptr);
    hx::smart_ptr::Ptr<sl::ReflectionProbe> owner(plain);
    EXPECT_EQ(plain->mName, "plain");
    EXPECT_TRUE(message.mInput.empty());
}

TEST(ReflectionValues, ClassFactorySafeForms) {
    hx_test::LogCapture log(hx::LogError);
    typedef sl::ClassFactory<sl::ReflectionProbe> Factory;

    // No repository, or an unknown name: a default object of the class asked for.
    hx::smart_ptr::Ptr<sl::ReflectionProbe> made(Factory::CreateFromTypeRepository(nullptr, "Nope"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->InitTypeInfo(), sl::ReflectionProbe::GetStaticTypeInfo());
    // This wait must come before the lookup in Pieces: Find gives -1 for text not captured yet,
    // which is no usable index.
    ASSERT_TRUE(log.WaitFor("could not found factory for 'Nope', trying to create the default base type."));
    EXPECT_NE(
        log.Pieces()[log.Find("could not found factory for 'Nope'")].text.find("src/serialization/src/reflection/Reflection.cpp"),
        std::string::npos);

    // A name that maps to a class not derived from the one asked for is not trusted.
    sl::TypeRepository repository;
    repository["ReflectionStranger"] = sl::ReflectionStranger::GetStaticTypeInfo();
    // Both names are known to the repository; they differ in the base chain. ReflectionStranger
    // does not lead to ReflectionProbe, so the request falls back to the default class, while the
    // child is created as itself.
    repository["ReflectionProbeChild"] = sl::ReflectionProbeChild::GetStaticTypeInfo();
    made = Factory::CreateFromTypeRepository(&repository, "ReflectionStranger");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->InitTypeInfo(), sl::ReflectionProbe::GetStaticTypeInfo());
    EXPECT_TRUE(log.WaitFor("could not found factory for 'ReflectionStranger'"));
    made = Factory::CreateFromTypeRepository(&repository, "ReflectionProbeChild");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->InitTypeInfo(), sl::ReflectionProbeChild::GetStaticTypeInfo());

    // A known class without a factory gives none, and the pointer reader
    // steps over the value's content.
    sl::TypeInfo bare("sl::Bare::f", sl::TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    // With the base set, Bare passes the check for derived classes. The null result then comes
    // from its lack of a factory, and not from the fallback, which would give a default object.
    bare.SetBaseClass(sl::ReflectionProbe::GetStaticTypeInfo());
    repository["Bare"] = &bare;
    EXPECT_EQ(Factory::CreateFromTypeRepository(&repository, "Bare"), nullptr);
    RecordingMessage message;
    // The message takes a smart pointer, so it gets a heap copy of the local repository. The copy
    // refers to the same records, bare included, which must therefore outlive the message's use of
    // it.
    message.SetTypeRepository(hx::smart_ptr::Ptr<sl::TypeRepository>(new sl::TypeRepository(repository)));
    message.Feed({"", "Bare"});
    hx::smart_ptr::Ptr<sl::ReflectionProbe> pointer(new sl::ReflectionProbe());
    RpcProperty<hx::smart_ptr::Ptr<sl::ReflectionProbe>>::Deserialize(&pointer, message);
    EXPECT_FALSE(pointer);
    EXPECT_EQ(message.mLines,
              (ValueLines{"StartTryReadReference", "StartReadComplexType", "StopReadComplexType", "StopTryReadReference"}));
}

TEST(ReflectionValues, UnknownTypesOnlyLog) {
    hx_test::LogCapture log(hx::LogError);
    RecordingMessage message;
    message.Feed({"1"});
    hx::RGBQUAD colour(0x11223344);
    RpcProperty<hx::RGBQUAD>::Serialize(message, &colour);
    ASSERT_TRUE(log.WaitFor("deserialize unknown data type!"));
    RpcProperty<hx::RGBQUAD>::Deserialize(&colour, message);
    // The leading " : " matters: "serialize unknown data type!" is also the tail of the
    // "deserialize" text, and without the prefix both would match.
    ASSERT_TRUE(log.WaitFor(" : serialize unknown data type!"));
    // One line each, in that pairing.
    const std::string text = log.Text();
    auto count = [&text](const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(" : deserialize unknown data type!"), 1);
    EXPECT_EQ(count(" : serialize unknown data type!"), 1);
    // Neither call touched anything: the value is as before, no line was recorded and the "1" is
    // still queued.
    EXPECT_EQ(colour.Value(), 0x11223344u);
    EXPECT_TRUE(message.mLines.empty());
    EXPECT_EQ(message.mInput.size(), 1u);
}

}  // namespace
