// Class declarations: the record a reflected class builds, its dump, classes
// that refer to themselves, and building each record once across threads.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Crc16.h"
#include "LogIndent.h"
#include "reflection/Reflection.h"
#include "ReflectionProbes.h"
#include "Threads.h"

namespace sl {

// Built first by the thread test only; counts its declarations.
class ReflectionOnceProbe : public IExternizable {
    SL_REFLECTED_CLASS()
    static std::atomic<int> sDeclarations;
};
std::atomic<int> ReflectionOnceProbe::sDeclarations{0};

// Built first by the publication test only: its declaration waits at the
// gate between opening the record and adding its method.
class ReflectionGateProbe : public IExternizable {
    SL_REFLECTED_CLASS()
    void Ping() {}
    static std::mutex sMutex;
    static std::condition_variable sChanged;
    static bool sEntered, sReleased;
};
std::mutex ReflectionGateProbe::sMutex;
std::condition_variable ReflectionGateProbe::sChanged;
bool ReflectionGateProbe::sEntered = false;
bool ReflectionGateProbe::sReleased = false;

}  // namespace sl

SL_REFLECTION_BEGIN(sl::ReflectionOnceProbe, sl::IExternizable, nullptr)
sDeclarations.fetch_add(1);
SL_REFLECTION_END()

SL_REFLECTION_BEGIN(sl::ReflectionGateProbe, sl::IExternizable, nullptr)
{
    std::unique_lock<std::mutex> guard(sMutex);
    sEntered = true;
    sChanged.notify_all();
    sChanged.wait(guard, [] { return sReleased; });
}
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Ping);
SL_REFLECTION_END()

namespace {

using sl::TypeInfo;

std::uint16_t ClassId(const char* name) {
    hx::Crc16 crc(0xFFFF);
    crc.crc16_update(name, std::strlen(name));
    return static_cast<std::uint16_t>(~crc.mCrc);
}

TEST(ClassDeclaration, RecordOfADeclaredClass) {
    const TypeInfo* record = sl::ReflectionProbe::GetStaticTypeInfo();
    EXPECT_EQ(record->mScope, "sl");
    EXPECT_EQ(record->mTypeTraits, 2u);
    EXPECT_EQ(record->mDefaultTransportPriority, 9u);
    ASSERT_NE(record->mClassVersion, nullptr);
    EXPECT_EQ(record->mClassVersion->mType, 64u);
    EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(record->mClassVersion->mClassId, ClassId("ReflectionProbe"));
    EXPECT_EQ(record->mCreateFunc, &sl::ReflectionProbe::CreateClass_);
    EXPECT_EQ(record->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    ASSERT_EQ(record->mAnnotations.count("Doc"), 1u);
    EXPECT_EQ(record->mAnnotations.at("Doc"), "Doc");
    ASSERT_EQ(record->mMethodList.size(), 2u);
    EXPECT_EQ(record->mMethodList[0]->mFuncName, "Set");
    EXPECT_EQ(record->mMethodList[0]->mAttributes, 8);
    EXPECT_EQ(record->mMethodList[1]->mFuncName, "Clear");
    EXPECT_EQ(record->mMethodList[1]->mAttributes, 1);
    ASSERT_EQ(record->mPropertyList.size(), 3u);
    EXPECT_EQ(record->mPropertyList[0]->mName, "mName");
    EXPECT_EQ(record->mPropertyList[1]->mName, "mCount");
    EXPECT_EQ(record->mPropertyList[2]->mName, "mList");
    EXPECT_EQ(record->mPropertyList[1]->mOffset, offsetof(sl::ReflectionProbe, mCount));
    for (const sl::PropertyInfo* p : record->mPropertyList) EXPECT_EQ(p->mSharedSection, "Default");
    EXPECT_EQ(record->GetSharedSections(), std::set<std::string>{"Default"});

    // The factory makes a default object; the record is its InitTypeInfo.
    hx::smart_ptr::Ptr<sl::IExternizable> made(record->mCreateFunc("", false));
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<sl::ReflectionProbe*>(made.get()), nullptr);
    EXPECT_EQ(made->InitTypeInfo(), record);
    // A derived class's base is its reflected base, replacing IExternizable.
    EXPECT_EQ(sl::ReflectionProbeChild::GetStaticTypeInfo()->mBaseClass, record);
}

TEST(ClassDeclaration, TheRootRecord) {
    const TypeInfo* root = sl::IExternizable::GetStaticTypeInfo();
    EXPECT_EQ(root->mScope, "sl");
    EXPECT_EQ(root->mCppName, "IExternizable");
    EXPECT_EQ(root->mBaseClass, nullptr);
    // Its members, in registration order, with their attributes.
    const std::vector<std::pair<std::string, int>> methods = {{"Copy", 4},
                                                              {"SubscribeRequest", 2},
                                                              {"OnSubscribeResponse", 4},
                                                              {"UnsubscribeRequest", 2},
                                                              {"OnUnsubscribeEvent", 1}};
    ASSERT_EQ(root->mMethodList.size(), methods.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(root->mMethodList[i]->mFuncName, methods[i].first);
        EXPECT_EQ(root->mMethodList[i]->mAttributes, methods[i].second) << methods[i].first;
        EXPECT_EQ(root->mMethodList[i]->mSharedSection, "Default");
    }
    std::ostringstream copy;
    copy << *root->mMethodList[0];
    EXPECT_EQ(copy.str(), "void Copy( std::string, IExternizable);");
    ASSERT_EQ(root->mPropertyList.size(), 1u);
    EXPECT_EQ(root->mPropertyList[0]->mName, "mPath");
    EXPECT_EQ(root->mPropertyList[0]->mType->GetCppName(), "std::string");
    // Members are found by their member-function pointer, Copy included.
    auto copyFn = &sl::IExternizable::Copy;
    EXPECT_EQ(root->GetMethodNameHelper(&copyFn, sizeof copyFn), "Copy");
    auto eventFn = &sl::IExternizable::OnUnsubscribeEvent;
    EXPECT_EQ(root->GetMethodNameHelper(&eventFn, sizeof eventFn), "OnUnsubscribeEvent");
    ASSERT_NE(root->mClassVersion, nullptr);
    EXPECT_EQ(root->mClassVersion->mClassId, 0xE2CC);
    EXPECT_EQ(root->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(root->mClassVersion->mType, 64u);
    ASSERT_NE(root->mCreateFunc, nullptr);
    EXPECT_EQ(root->mCreateFunc("", false), nullptr);
}

TEST(ClassDeclaration, TypeDump) {
    std::ostringstream os;
    os << *sl::ReflectionProbe::GetStaticTypeInfo();
    std::ostringstream id;
    id << std::hex << ClassId("ReflectionProbe");
    EXPECT_EQ(os.str(),
              "struct ReflectionProbe: IExternizable {\n"
              "    /* class version info:\n"
              "    class_id: 0x" + id.str() + ",\n"
              "     version: 1.29.0.0\n"
              "     compatible to: 1.29.0.0\n"
              "    */\n"
              "    void Set( std::string, signed int);\n"
              "    void Clear( );\n"
              "    std::string mName;\n"
              "    signed int mCount;\n"
              "    vector<unsigned int> mList;\n"
              "};");
    // The indentation is back where it was.
    std::ostringstream after;
    after << hx::tab << "x";
    EXPECT_EQ(after.str(), "x");
}

TEST(ClassDeclaration, ClassesThatReferToThemselvesBuildOnce) {
    const TypeInfo* self = sl::ReflectionSelf::GetStaticTypeInfo();
    ASSERT_EQ(self->mPropertyList.size(), 2u);
    const TypeInfo* parent = self->mPropertyList[0]->mType;
    EXPECT_EQ(parent->mTypeTraits, 16u);
    EXPECT_EQ(parent->mNestedType, self);
    const TypeInfo* children = self->mPropertyList[1]->mType;
    EXPECT_EQ(children->mXmlName, "sl:dict[xs:string,ReflectionSelf]");
    EXPECT_EQ(children->mNestedType->mNestedType, parent);
    const sl::MethodInfo* compare = self->GetMethod("Compare");
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->mSignature->mArguments.at(0), self);
    EXPECT_EQ(self->GetMethod("Adopt")->mSignature->mArguments.at(0), parent);
    // Serialize functions were in place before the members took copies.
    EXPECT_NE(self->mSerializeFunc, nullptr);
    EXPECT_EQ(sl::RpcProperty<sl::ReflectionSelf>::GetStaticTypeInfo(), self);
}

TEST(ClassDeclaration, FirstUseFromManyThreadsBuildsEachRecordOnce) {
    // The records the three built below are made of exist already.
    sl::IExternizable::GetStaticTypeInfo();
    sl::ReflectionProbe::GetStaticTypeInfo();
    sl::RpcProperty<std::uint16_t>::GetStaticTypeInfo();
    sl::RpcProperty<double>::GetStaticTypeInfo();
    sl::RpcProperty<void>::GetStaticTypeInfo();
    const unsigned long before = sl::GetRecordBuildCount();

    std::vector<const void*> seen(8 * 3);
    hx_test::RunConcurrently(8, [&](int i) {
        seen[i * 3] = sl::ReflectionOnceProbe::GetStaticTypeInfo();
        seen[i * 3 + 1] = sl::RpcCall<void (*)(std::uint16_t, double)>::GetSignature();
        seen[i * 3 + 2] = sl::RpcProperty<std::vector<std::uint16_t>>::GetStaticTypeInfo();
    });
    EXPECT_EQ(sl::GetRecordBuildCount() - before, 3u);
    EXPECT_EQ(sl::ReflectionOnceProbe::sDeclarations.load(), 1);
    for (int i = 1; i < 8; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(seen[i * 3 + k], seen[k]) << i << " " << k;

    // Many readers of built records at once, more than the lock's reader table holds.
    std::atomic<int> mismatches{0};
    hx_test::RunConcurrently(24, [&](int) {
        for (int n = 0; n < 200; ++n) {
            if (sl::ReflectionOnceProbe::GetStaticTypeInfo() != seen[0]) mismatches.fetch_add(1);
            if (sl::RpcProperty<std::vector<std::uint16_t>>::GetStaticTypeInfo() != seen[2]) mismatches.fetch_add(1);
            hx::smart_ptr::Ptr<sl::ReflectionProbe> probe(new sl::ReflectionProbe());
            if (probe->InitTypeInfo() != sl::ReflectionProbe::GetStaticTypeInfo()) mismatches.fetch_add(1);
        }
    });
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(sl::GetRecordBuildCount() - before, 3u);
}

// A record is read without the lock once it is published, so it must not be
// published before it is complete: a second thread that asks while the first
// one is still declaring the class waits, and then sees every member.
TEST(ClassDeclaration, ARecordUnderConstructionIsSeenOnlyComplete) {
    using Gate = sl::ReflectionGateProbe;
    std::thread builder([] { Gate::GetStaticTypeInfo(); });
    {
        std::unique_lock<std::mutex> guard(Gate::sMutex);
        ASSERT_TRUE(Gate::sChanged.wait_for(guard, std::chrono::seconds(30), [] { return Gate::sEntered; }))
            << "the declaration never ran";
    }
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool complete = false;
    std::thread reader([&] {
        const TypeInfo* record = Gate::GetStaticTypeInfo();
        std::lock_guard<std::mutex> guard(mutex);
        complete = record->GetMethod("Ping") != nullptr;
        done = true;
        answered.notify_all();
    });
    {
        // An early answer would come within this time; a correct one waits
        // for the builder, however long the wait.
        std::unique_lock<std::mutex> guard(mutex);
        answered.wait_for(guard, std::chrono::milliseconds(200), [&] { return done; });
        EXPECT_FALSE(done) << "the record was handed out while it was being declared";
    }
    {
        std::lock_guard<std::mutex> guard(Gate::sMutex);
        Gate::sReleased = true;
        Gate::sChanged.notify_all();
    }
    builder.join();
    reader.join();
    EXPECT_TRUE(complete);
}

}  // namespace
