// Shared descriptions of records and live objects: one per source, the
// shared empty ones, filling from records (self-reference included), live
// objects and their lifetime, the written form, and many threads at once.

#include "remote_objects/ExternizableMapPropertyStore.h"
#include "ExternizableProbes.h"
#include "LogCapture.h"
#include "../reflection/RecordingMessage.h"
#include "remote_objects/SerializableObjectInfo.h"
#include "Threads.h"

using hx::smart_ptr::Ptr;
using sl::ExternizableProbe;
using sl::IExternizable;
using sl::SerializableMethodInfo;
using sl::SerializablePropertyInfo;
using sl::SerializableSignatureInfo;
using sl::SerializableTypeInfo;
using sl::TypeInfo;
using sl_test::ExternizableTest;

namespace {

// The type record of the map store. It has a base class, four methods and two properties, so one
// source exercises each kind of nested description.
const TypeInfo* StoreRecord() { return sl::ExternizableMapPropertyStore::GetStaticTypeInfo(); }

}  // namespace

// Create looks its source up before making anything, so asking again for a known source costs just
// the reference held by the new Ptr. The counts are compared with a value read after the first
// Create, because other holders already have their share in it.
TEST_F(ExternizableTest, OneDescriptionPerSourceWithOneReferenceMore) {
    const TypeInfo* record = StoreRecord();
    Ptr<SerializableTypeInfo> first = SerializableTypeInfo::Create(record);
    const long count = first->GetRefCount();
    Ptr<SerializableTypeInfo> second = SerializableTypeInfo::Create(record);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->GetRefCount(), count + 1);

    ExternizableProbe object("a/b/c");
    Ptr<SerializablePropertyInfo> live = SerializablePropertyInfo::Create(&object);
    const long liveCount = live->GetRefCount();
    // The Ptr returned here is a temporary that gives its reference back at the end of the
    // statement. Only again still holds an extra one when the count is read below.
    EXPECT_EQ(SerializablePropertyInfo::Create(&object).get(), live.get());
    Ptr<SerializablePropertyInfo> again = SerializablePropertyInfo::Create(&object);
    EXPECT_EQ(live->GetRefCount(), liveCount + 1);
}

// A null source is valid input. It gives a description with empty fields instead of a null Ptr, so
// callers can read it without a check.
TEST_F(ExternizableTest, NullRecordsShareOneEmptyDescriptionPerKind) {
    Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(nullptr);
    EXPECT_EQ(SerializableTypeInfo::Create(nullptr).get(), type.get());
    EXPECT_TRUE(type->mXmlName.empty());
    EXPECT_FALSE(type->mBaseClass);
    EXPECT_EQ(type->mTypeTraits, 0u);
    Ptr<SerializableSignatureInfo> signature = SerializableSignatureInfo::Create(nullptr);
    EXPECT_EQ(SerializableSignatureInfo::Create(nullptr).get(), signature.get());
    EXPECT_FALSE(signature->mResult);
    Ptr<SerializableMethodInfo> method = SerializableMethodInfo::Create(nullptr);
    EXPECT_EQ(SerializableMethodInfo::Create(nullptr).get(), method.get());
    EXPECT_TRUE(method->mFuncName.empty());
    // The cast chooses the overload for records. Create also takes a live object here, so a bare
    // nullptr would not say which of the two is meant.
    Ptr<SerializablePropertyInfo> property = SerializablePropertyInfo::Create(static_cast<const sl::PropertyInfo*>(nullptr));
    EXPECT_EQ(SerializablePropertyInfo::Create(static_cast<const sl::PropertyInfo*>(nullptr)).get(), property.get());
    EXPECT_FALSE(property->mType);
    // The two kinds are different types, so they are compared through their common base. Each kind
    // has an empty description of its own.
    EXPECT_NE(static_cast<IExternizable*>(type.get()), static_cast<IExternizable*>(property.get()));
}

TEST_F(ExternizableTest, TypeDescriptionTakesEveryFieldFromItsRecord) {
    const TypeInfo* record = StoreRecord();
    Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(record);
    EXPECT_EQ(type->mXmlName, "ExternizableMapPropertyStore");
    EXPECT_EQ(type->mCppName, "sl::ExternizableMapPropertyStore");
    EXPECT_EQ(type->mTypeTraits, TypeInfo::IS_CLASS);
    EXPECT_EQ(type->mAnnotations, record->mAnnotations);
    EXPECT_EQ(type->mSharedSections, record->GetSharedSections());
    EXPECT_FALSE(type->mNestedType);
    ASSERT_TRUE(type->mBaseClass);
    // Pointer equality matters here: the base is the shared description that anyone else gets for
    // IExternizable, not a private copy with equal fields.
    EXPECT_EQ(type->mBaseClass.get(), SerializableTypeInfo::Create(IExternizable::GetStaticTypeInfo()).get());
    EXPECT_EQ(type->mBaseClass->mXmlName, "IExternizable");

    // Methods and properties keep the order of the record's lists, and the fixed indexes below
    // rely on it. Adding or moving a reflected member of the store changes these numbers.
    ASSERT_EQ(type->mMethods.size(), 4u);
    const Ptr<SerializableMethodInfo>& setString = type->mMethods[0];
    EXPECT_EQ(setString.get(), SerializableMethodInfo::Create(record->mMethodList[0]).get());
    EXPECT_EQ(setString->mFuncName, "SetStringProperty");
    EXPECT_EQ(setString->mAttributes, 8);
    EXPECT_EQ(setString->mSharedSection, "Default");
    EXPECT_TRUE(setString->mComment.empty());
    // One signature, two methods: one description; one type named twice in
    // the argument list: the same description twice.
    ASSERT_TRUE(setString->mSignature);
    EXPECT_EQ(type->mMethods[2]->mSignature.get(), setString->mSignature.get());
    const auto& arguments = setString->mSignature->mArguments;
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].get(), arguments[1].get());
    EXPECT_EQ(arguments[0]->mXmlName, "xs:string");
    EXPECT_EQ(setString->mSignature->mResult->mXmlName, "xs:void");
    EXPECT_FALSE(setString->mSignature->mIsStatic);

    ASSERT_EQ(type->mProperties.size(), 2u);
    EXPECT_EQ(type->mProperties[0]->mName, "mStringProperties");
    EXPECT_EQ(type->mProperties[0]->mSharedSection, "Default");
    const Ptr<SerializableTypeInfo>& dict = type->mProperties[1]->mType;
    EXPECT_EQ(dict->mXmlName, "sl:dict[xs:string,xs:int]");
    ASSERT_TRUE(dict->mNestedType) << "a container describes its element";
    EXPECT_EQ(dict->mNestedType->mXmlName, "xs:string,xs:int");
}

// The record of SerializableTypeInfo has a property whose type leads back to SerializableTypeInfo.
// Filling the description therefore meets its own source again, and must find the description
// already begun or the recursion would not end.
TEST_F(ExternizableTest, SelfReferringRecordsEndWithOneDescriptionEach) {
    const TypeInfo* record = SerializableTypeInfo::GetStaticTypeInfo();
    Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(record);
    EXPECT_EQ(type->mXmlName, "SerializableTypeInfo");
    ASSERT_EQ(type->mProperties.size(), 9u);
    // mBaseClass refers back to the record's own description.
    const Ptr<SerializableTypeInfo>& base = type->mProperties[2]->mType;
    EXPECT_EQ(base->mXmlName, "SerializableTypeInfo");
    ASSERT_TRUE(base->mNestedType);
    // The type of mBaseClass is a pointer type with its own description, and its nested type is
    // what it points to. That closes the circle: type, its third property, the pointer type, and
    // type again.
    EXPECT_EQ(base->mNestedType.get(), type.get());
    EXPECT_EQ(type->mAnnotations.at("Doc"), "This descripes a basic or complex property type.");
    EXPECT_EQ(SerializableTypeInfo::Create(SerializableMethodInfo::GetStaticTypeInfo())->mAnnotations.count("Doc"), 0u)
        << "a method description's class has no documentation";
}

// A live object is described by the last part of its path, so "a/b/c" gives the name "c", and by
// the shared description of its class.
TEST_F(ExternizableTest, LiveObjectDescription) {
    ExternizableProbe object("a/b/c");
    Ptr<SerializablePropertyInfo> live = SerializablePropertyInfo::Create(&object);
    EXPECT_EQ(live->mName, "c");
    EXPECT_EQ(live->mComment, "this is a root instance.");
    EXPECT_TRUE(live->mSharedSection.empty());
    ASSERT_TRUE(live->mType);
    EXPECT_EQ(live->mType.get(), SerializableTypeInfo::Create(ExternizableProbe::GetStaticTypeInfo()).get());
    // The description is filled once and then reused. After the move to "x/y" the same description
    // comes back, still named "c" and not "y".
    object.SetPath("x/y");
    Ptr<SerializablePropertyInfo> again = SerializablePropertyInfo::Create(&object);
    EXPECT_EQ(again.get(), live.get());
    EXPECT_EQ(again->mName, "c");
}

// Live descriptions are found by object address, so an entry that outlived its object would be
// handed to the next object at that address. The test builds two objects in the same storage to
// force that case.
TEST_F(ExternizableTest, DestroyedObjectsLoseTheirDescription) {
    Ptr<SerializablePropertyInfo> old;
    alignas(ExternizableProbe) unsigned char place[sizeof(ExternizableProbe)];
    {
        ExternizableProbe* object = new (place) ExternizableProbe("first");
        // Holding old keeps the first description allocated. The second one cannot land on the
        // same address, which makes the pointer comparison below meaningful.
        old = SerializablePropertyInfo::Create(object);
        object->~ExternizableProbe();
    }
    ExternizableProbe* object = new (place) ExternizableProbe("second");
    Ptr<SerializablePropertyInfo> fresh = SerializablePropertyInfo::Create(object);
    EXPECT_NE(fresh.get(), old.get());
    EXPECT_EQ(fresh->mName, "second");
    // Objects made by placement new are not destroyed by scope, so the destructor is called by
    // hand while the storage still exists.
    object->~ExternizableProbe();
    EXPECT_EQ(old->GetRefCount(), 1) << "the map let go of it";
}

TEST_F(ExternizableTest, DescriptionWritesThePathThenItsFieldsInOrder) {
    Ptr<SerializablePropertyInfo> empty = SerializablePropertyInfo::Create(static_cast<const sl::PropertyInfo*>(nullptr));
    sl_test::RecordingMessage message;
    empty->Serialize(message);
    // With no record behind it the description has no type, so the reference is written as NULL
    // with an empty location, and the three strings after it are empty. Only the path has content,
    // so it is taken from the object.
    const std::vector<std::string> expected = {
        "StartWriteComplexType SerializablePropertyInfo",
        "String " + empty->GetPath(),
        "StartWriteReference SerializableTypeInfo '' NULL",
        "StopWriteReference",
        "String ",
        "String ",
        "String ",
        "StopWriteComplexType",
    };
    EXPECT_EQ(message.mLines, expected) << message.Joined();
}

TEST_F(ExternizableTest, UnknownClassInAMessageGivesADefaultDescription) {
    hx_test::LogCapture log(hx::LogError);
    sl_test::RecordingMessage message;
    // No reference path, an unknown class, then the type description's
    // fields: path, names, base, four empty collections, traits, nested.
    message.Feed({"", "NoSuchClass", "read/path", "xml", "cpp", "NULL", "0", "0", "0", "0", "5", "NULL"});
    Ptr<SerializableTypeInfo> read;
    // The factory does not know the class name, yet the fields that follow still have to be
    // consumed. Reading goes on into a default SerializableTypeInfo, so "xml" and 5 end up in
    // their fields.
    sl::RpcProperty<Ptr<SerializableTypeInfo>>::Deserialize(&read, message);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mXmlName, "xml");
    EXPECT_EQ(read->mTypeTraits, 5u);
    EXPECT_FALSE(read->mBaseClass);
    EXPECT_EQ(read->GetRefCount(), 1) << "a description read from a message is in no map";
    ASSERT_TRUE(log.WaitFor("could not found factory for 'NoSuchClass'")) << log.Text();
    // WaitFor shows that the error arrived at least once. Counting the pieces shows that a single
    // unknown class is not reported twice.
    int errors = 0;
    for (const auto& piece : log.Pieces())
        if (piece.text.find("could not found factory for 'NoSuchClass'") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1) << log.Text();
}

TEST_F(ExternizableTest, NullDescriptionReferenceReadsBackAsNone) {
    Ptr<SerializableMethodInfo> none;
    sl_test::RecordingMessage written;
    sl::RpcProperty<Ptr<SerializableMethodInfo>>::Serialize(written, &none);
    ASSERT_EQ(written.mLines.front(), "StartWriteReference SerializableMethodInfo '' NULL");
    sl_test::RecordingMessage reading;
    reading.Feed({"NULL"});
    // The target starts with an object in it, so the check shows that reading NULL clears the
    // pointer and does not merely leave it alone.
    Ptr<SerializableMethodInfo> read(new SerializableMethodInfo());
    sl::RpcProperty<Ptr<SerializableMethodInfo>>::Deserialize(&read, reading);
    EXPECT_FALSE(read);
}

TEST_F(ExternizableTest, ThreadsDescribeOverlappingSourcesOnce) {
    std::vector<std::unique_ptr<ExternizableProbe>> objects;
    for (int i = 0; i < 4; ++i) objects.emplace_back(new ExternizableProbe("live/" + std::to_string(i)));
    std::vector<const TypeInfo*> records = {StoreRecord(), SerializableMethodInfo::GetStaticTypeInfo(),
                                            SerializableSignatureInfo::GetStaticTypeInfo(),
                                            SerializablePropertyInfo::GetStaticTypeInfo()};
    const int kThreads = 8;
    std::vector<std::vector<void*>> seen(kThreads);
    // Each thread walks the same four sources from a different start: thread 0 asks for 0, 1, 2, 3
    // and thread 1 for 1, 2, 3, 0. Different sources are thus first described side by side, while
    // the same ones are still contended. Each thread writes only its own vector, so seen needs no
    // lock.
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (std::size_t i = 0; i < records.size(); ++i)
            seen[t].push_back(SerializableTypeInfo::Create(records[(i + t) % records.size()]).get());
        for (std::size_t i = 0; i < objects.size(); ++i)
            seen[t].push_back(SerializablePropertyInfo::Create(objects[(i + t) % objects.size()].get()).get());
    });
    // Describing a parent (its lock held while its children are described)
    // beside threads describing the children alone.
    ExternizableProbe parent("tree/parent");
    std::vector<std::unique_ptr<ExternizableProbe>> children;
    {
        // While this context is alive, parent is the current object, and probes built meanwhile
        // become its children. The inner scope ends it before the threads start.
        sl::IExternizableAndRpcServerContext current(&parent, true);
        for (int i = 0; i < 4; ++i) children.emplace_back(new ExternizableProbe("tree/c" + std::to_string(i)));
    }
    std::vector<void*> childSeen(kThreads);
    hx_test::RunConcurrently(kThreads, [&](int t) {
        // Even threads reach "c1" by describing the whole tree, odd threads by describing
        // children[1] directly, which is the same object. Both ways must give one description.
        if (t % 2 == 0) {
            Ptr<sl::SerializableObjectInfo> tree = sl::SerializableObjectInfo::Create(&parent);
            childSeen[t] = tree->mChilds.at("c1")->mTypeDescr.get();
        } else {
            childSeen[t] = SerializablePropertyInfo::Create(children[1].get()).get();
        }
    });
    // Thread 0 is an even one, so its value comes from the tree and the odd threads are checked
    // against it.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(childSeen[t], childSeen[0]) << "thread " << t;

    // Undo each thread's rotation and compare with thread 0.
    for (int t = 1; t < kThreads; ++t) {
        // Entry i of thread t belongs to record (i + t) % 4, and thread 0 has them unrotated. For
        // t = 5 and i = 2 that is 7 % 4 = 3, so seen[5][2] must equal seen[0][3].
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(seen[t][i], seen[0][(i + t) % records.size()]) << "thread " << t;
        // Object descriptions were pushed after the four records, so their entries start at index
        // 4. For t = 5 and i = 2, seen[5][6] is compared with seen[0][7].
        for (std::size_t i = 0; i < objects.size(); ++i)
            EXPECT_EQ(seen[t][records.size() + i], seen[0][records.size() + (i + t) % objects.size()]) << "thread " << t;
    }
}

TEST_F(ExternizableTest, WritingDescriptionsThatReferToThemselvesEnds) {
    Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(SerializableTypeInfo::GetStaticTypeInfo());
    sl_test::RecordingMessage message;
    type->Serialize(message);
    // This is the line a reference to the description itself produces: its location and name
    // instead of its fields. Writing such a reference in place of the whole is what stops the
    // recursion.
    const std::string self = "StartWriteReference SerializableTypeInfo '" + type->GetObjectLocation() + "' " +
                             type->GetObjectName();
    int references = 0, whole = 0;
    for (const std::string& line : message.mLines) {
        if (line == self) ++references;
        if (line == "StartWriteComplexType SerializableTypeInfo") ++whole;
    }
    // Both counts are lower bounds, since the exact numbers depend on how many descriptions hang
    // below this one. Two whole ones are the least: the description itself and another type
    // description nested in it.
    EXPECT_GE(references, 1) << "the nested type of mBaseClass's type is the description itself";
    EXPECT_GE(whole, 2);
    EXPECT_EQ(message.mLines.front(), "StartWriteComplexType SerializableTypeInfo");
    // The closing line shows that the outermost description was finished, not just begun.
    EXPECT_EQ(message.mLines.back(), "StopWriteComplexType");
}
