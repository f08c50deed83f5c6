// The file objects of the sharing host: the FileRMI and Icon records, their
// serialised state (dates, a 5 GiB sparse file's size, null references, an
// icon's pictures), the state read for a path through a file-system service
// on the two workers, the operations answered to the requester in order,
// nothing lost by a copy, the trash or a deletion, and the refusal of every
// path-changing request a peer sends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../serialization/remote_objects/RpcServerFixtures.h"
#include "ByteLists.h"
#include "CallBacks.h"
#include "Command.h"
#include "FileSystemService.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "Threads.h"
#include "host/FileRMI.h"
#include "host/Icon.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::Icon;

// Turns the packed message into a string, so that the tests can search the serialised form with
// find.
std::string FileText(sl::XmlMessage& message) { return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart); }

// The names of the folder's entries, sorted.
std::vector<std::string> FileTree(const std::string& folder) {
    // Going into the folder first makes find print relative names, such as "." for the folder
    // itself and "./inner.txt" for a file in it. The && stops find from listing the current
    // directory when cd fails, and sort is needed because find promises no order.
    std::istringstream out(hx_test::CommandOutput("cd " + hx_test::ShellQuote(folder) + " && find . | sort"));
    std::vector<std::string> names;
    for (std::string line; std::getline(out, line);) names.push_back(line);
    return names;
}

TEST(FileObjectRecordTest, TwoFirstUsersBuildOneRecordAsTheTablesSay) {
    // The capture starts before the two threads do, so that a message logged while the record is
    // being built is counted further down.
    hx_test::LogCapture log(hx::LogVerbose);
    const sl::TypeInfo* seen[2] = {};
    // Each thread writes its own element of seen, so the array needs no lock.
    hx_test::RunConcurrently(2, [&](int i) { seen[i] = FileRMI::GetStaticTypeInfo(); });
    EXPECT_EQ(seen[0], seen[1]);
    const sl::TypeInfo& record = *seen[0];
    EXPECT_EQ(record.mScope, "service::filesystem");
    EXPECT_EQ(record.mXmlName, "FileRMI");
    EXPECT_EQ(record.mClassVersion->GetVersion(), "1.29");
    // The text has to match the logged message letter for letter, spelling included: a search for
    // other words would count 0 whatever happened.
    EXPECT_EQ(log.Count("has not a unique adress"), 0);

    const std::string doc = record.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    // The documentation keeps exactly one line break, and the search below pins its place: after
    // the space that follows "good as".
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 1);
    EXPECT_NE(doc.find("as good as \npossible. See "), std::string::npos) << doc;

    // Compared with mMethodList by position, so a method added in the middle shifts each later
    // row. There are 20 rows with 2, then 3 with 4 and 3 with 1, which makes the 26 asserted
    // below.
    const struct {
        const char* name;
        int flags;
    } methods[] = {{"SetPath", 2},
                   {"browseForDirectory", 2},
                   {"browseForOpen", 2},
                   {"browseForOpenMultiple", 2},
                   {"browseForSave", 2},
                   {"cancel", 2},
                   {"createDirectory", 2},
                   {"deleteDirectoryAsync", 2},
                   {"deleteFileAsync", 2},
                   {"copyToAsync", 2},
                   {"moveToAsync", 2},
                   {"getDirectoryListingAsync", 2},
                   {"moveToTrashAsync", 2},
                   {"createTempDirectory", 2},
                   {"createTempFile", 2},
                   {"clone", 2},
                   {"update", 2},
                   {"cfOpenW_Editor", 2},
                   {"cfOpenW_FileManager", 2},
                   {"cfExecute", 2},
                   {"IOErrorEvent", 4},
                   {"Event", 4},
                   {"FileListEvent", 4},
                   {"UpdateProperties", 1},
                   {"UpdateIcon", 1},
                   {"UpdateParent", 1}};
    // Fatal on purpose: the loop below indexes both lists up to 25.
    ASSERT_EQ(record.mMethodList.size(), 26u);
    for (std::size_t i = 0; i < 26; ++i) {
        const sl::MethodInfo& method = *record.mMethodList[i];
        EXPECT_EQ(method.mFuncName, methods[i].name);
        EXPECT_EQ(method.mAttributes, methods[i].flags) << method.mFuncName;
        // Positions 13 and 14 are createTempDirectory and createTempFile. Comparing with the
        // condition, not just checking those two, also catches a method elsewhere that turned
        // static.
        EXPECT_EQ(method.mSignature->mIsStatic, i == 13 || i == 14) << method.mFuncName;
    }
    // Name and type are joined into one string, as in "mSize:xs:long", so one comparison covers
    // the names, the types, the order and the number of properties.
    std::vector<std::string> properties;
    for (const sl::PropertyInfo* p : record.mPropertyList) properties.push_back(p->mName + ":" + p->mType->mXmlName);
    EXPECT_EQ(properties, (std::vector<std::string>{"mExists:xs:boolean", "mIcon:Icon", "mIsDirectory:xs:boolean",
                                                    "mIsHidden:xs:boolean", "mIsPackage:xs:boolean",
                                                    "mIsSymbolicLink:xs:boolean", "mParent:FileRMI",
                                                    "mModificationDate:xs:dateTime", "mCreationDate:xs:dateTime",
                                                    "mSize:xs:long", "mNativePath:xs:string"}));
    const sl::TypeInfo& icon = *Icon::GetStaticTypeInfo();
    ASSERT_EQ(icon.mPropertyList.size(), 1u);
    EXPECT_EQ(icon.mPropertyList[0]->mName, "mIconDescr");
    EXPECT_EQ(icon.mPropertyList[0]->mType->mXmlName, "sl:dict[sl:Point,sl:byteArray]");
    EXPECT_TRUE(icon.mMethodList.empty());
}

// Ends each test with the file workers idle, so that no queued call outlives
// the objects and services of the test.
class FileObjectTest : public rpc_test::RpcServerTest {
protected:
    // The workers are drained before the base class takes its server fixtures down. Locals of a
    // test body are destroyed before TearDown runs, so a test that queues work on a local service
    // has to drain the workers itself as well.
    void TearDown() override {
        EXPECT_TRUE(hx_test::DrainFileWorkers());
        RpcServerTest::TearDown();
    }
    // The object of path, its state read on the file worker.
    static Ptr<FileRMI> ReadFileObject(const std::string& path, service::filesystem::FileSystemRMI* files) {
        // The service is passed as a plain pointer and may be null, as in the serialisation test
        // below. When there is one, the caller keeps it alive for as long as the object can still
        // use it.
        Ptr<FileRMI> file(new FileRMI(path, files));
        // Called off the file worker, update merely queues the reading. Without the drain that
        // follows, the caller would look at fields that may not be filled yet.
        file->update();
        EXPECT_TRUE(hx_test::DrainFileWorkers());
        return file;
    }
    static std::thread::id ThreadOf(hx::threading::ThreadObj& worker) {
        // Filled in by the lambda on the worker. If the lambda did not run, this stays the default
        // id, which belongs to no running thread.
        std::thread::id id;
        EXPECT_TRUE(hx_test::RunOnThread(worker, [&] { id = std::this_thread::get_id(); }));
        return id;
    }
};

TEST_F(FileObjectTest, TheSerialisedStateHoldsDatesSizesNullReferencesAndPictures) {
    hx_test::TempDir dir;
    const std::string sparse = dir.file("sparse.bin");
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Stretches the empty file to 5 GiB without writing data. The size lies above 4294967296,
        // so a size cut to 32 bits would come out as 1073741824 and fail the checks below.
        ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);
        ::close(fd);
    }
    // With no service there is nobody to ask for an icon or a parent, so both references stay null
    // and show up as the two NULLs counted below.
    const Ptr<FileRMI> file = ReadFileObject(sparse, nullptr);
    EXPECT_TRUE(file->mExists);
    EXPECT_EQ(file->mSize, 5368709120ull);
    EXPECT_EQ(file->mNativePath, sparse);
    EXPECT_EQ(file->GetEventCounter(FileRMI::kUpdatePropertiesCount), 1u) << "announced to the object itself";

    sl::XmlMessage message;
    file->Serialize(message);
    const std::string text = FileText(message);
    // The size is looked for as decimal text, which shows that serialisation kept the value whole
    // as well as the field.
    EXPECT_NE(text.find("val=\"5368709120\""), std::string::npos) << text;
    std::size_t nulls = 0;
    for (std::size_t at = text.find("NULL"); at != std::string::npos; at = text.find("NULL", at + 1)) ++nulls;
    EXPECT_EQ(nulls, 2u) << "mIcon and mParent: " << text;
    // One date for mModificationDate and one for mCreationDate.
    std::size_t dates = 0;
    for (std::size_t at = text.find("xs:dateTime"); at != std::string::npos; at = text.find("xs:dateTime", at + 1))
        ++dates;
    EXPECT_EQ(dates, 2u) << text;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(dir.file("file.xml")) << text;
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(dir.file("file.xml")));

    // An icon without pictures is an empty dictionary; one made from a
    // path's icon holds its two pictures, smaller first, byte for byte.
    sl::XmlMessage empty;
    Icon().Serialize(empty);
    // The type name of the dictionary is written even when it has no entries.
    EXPECT_NE(FileText(empty).find("sl:dict[sl:Point,sl:byteArray]"), std::string::npos) << FileText(empty);
    EXPECT_TRUE(Icon().mIconDescr.empty());
    const Ptr<hx::io::Icon> platform = hx::io::Icon::Create(sparse);
    // Fatal because the platform icon is dereferenced below.
    ASSERT_TRUE(platform);
    const Icon standard(platform);
    // Copying the keys into pairs lets one comparison check the number of pictures, their sizes
    // and their order.
    std::vector<std::pair<int, int>> sizes;
    for (const auto& picture : standard.mIconDescr) sizes.emplace_back(picture.first.x, picture.first.y);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{16, 16}, {32, 32}}));
    for (int i = 0; i < 2; ++i) {
        // Each platform picture is matched by its size and not by its index, so the loop does not
        // depend on both sides using the same order. The count is asserted first so that the at
        // below finds its key.
        const hx::Point size = platform->GetIconSize(i);
        ASSERT_EQ(standard.mIconDescr.count(size), 1u);
        EXPECT_EQ(hx_test::Bytes(standard.mIconDescr.at(size)), hx_test::Bytes(platform->GetIconBmp(i)));
    }
}

TEST_F(FileObjectTest, TheStateOfAPathThroughTheService) {
    // Taken before the inner block and compared after it, so the test notices a FileRMI that
    // outlives its users, whatever the number was at the start.
    const int instances = FileRMI::mInstances.load();
    {
        hx_test::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
        std::ofstream(dir.file("ten.bin")) << "0123456789";
        std::ofstream(dir.file(".hidden")) << "h";
        hx_test::RecordingFileSystem files;
        // A folder is expected with size 0, not with the size the system gives for its directory
        // entry. A missing path has the largest 64-bit value, so it cannot be mistaken for an
        // empty file.
        const struct {
            const char* name;
            bool exists;
            bool directory;
            unsigned long long size;
        } paths[] = {
            {"folder", true, true, 0},
            {"ten.bin", true, false, 10},
            {".hidden", true, false, 1},
            {"missing", false, false, 0xFFFFFFFFFFFFFFFFull},
        };
        for (const auto& p : paths) {
            SCOPED_TRACE(p.name);
            // Forgets the calls of the previous path, so that the counts below belong to one path.
            files.ClearCalls();
            const Ptr<FileRMI> file = ReadFileObject(dir.file(p.name), &files);
            EXPECT_EQ(file->mExists, p.exists);
            EXPECT_EQ(file->mIsDirectory, p.directory);
            EXPECT_EQ(file->mSize, p.size);
            // This holds for ".hidden" too: the leading dot does not set mIsHidden.
            EXPECT_FALSE(file->mIsHidden || file->mIsPackage || file->mIsSymbolicLink);
            EXPECT_EQ(file->mNativePath, dir.file(p.name));
            EXPECT_EQ(files.Calls("GetDirectoryObject").size(), 1u);
            EXPECT_EQ(files.Calls("GetIconObject").size(), p.exists ? 1u : 0u) << "no icon for a missing path";
            EXPECT_EQ(static_cast<bool>(file->mIcon), p.exists);
            // A missing path has no times that stat could confirm.
            if (!p.exists) continue;
            // Copied because timegm takes a pointer to a non-const tm and may normalise what it
            // points to. It reads the fields as UTC, so the dates must be stored in UTC. With %Z
            // the creation date is compared with the time of the last status change, and the "\n"
            // is the one stat ends its line with.
            std::tm modified = file->mModificationDate, created = file->mCreationDate;
            EXPECT_EQ(std::to_string(timegm(&modified)) + " " + std::to_string(timegm(&created)) + "\n",
                      hx_test::CommandOutput("stat -c '%Y %Z' " + hx_test::ShellQuote(dir.file(p.name))));
        }

        // The root has no parent to ask for.
        files.ClearCalls();
        const Ptr<FileRMI> root = ReadFileObject("/", &files);
        EXPECT_TRUE(root->mIsDirectory);
        EXPECT_TRUE(files.Calls("GetDirectoryObject").empty());
        EXPECT_EQ(root->GetEventCounter(FileRMI::kUpdateParentCount), 0u);

        // Updates: the properties every time, parent and icon only when the
        // service gives other objects.
        const Ptr<FileRMI> parent(new FileRMI(dir.path(), &files));
        // From here on the service hands out this object when asked for the folder, which is how
        // ten gets its parent below.
        files.File(dir.path(), parent);
        const Ptr<FileRMI> ten = ReadFileObject(dir.file("ten.bin"), &files);
        EXPECT_EQ(ten->mParent, parent);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdatePropertiesCount), 1u);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdateParentCount), 1u);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdateIconCount), 1u);
        // Two more updates bring the properties from 1 to 3, while the parent and icon counts stay
        // at 1 because the service returned the same objects.
        ten->update();
        ten->update();
        ASSERT_TRUE(hx_test::DrainFileWorkers());
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdatePropertiesCount), 3u);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdateParentCount), 1u);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdateIconCount), 1u);
        // Has the same path as the first parent but is a different object, so the update counted
        // below shows that identity is compared and not the path.
        const Ptr<FileRMI> otherParent(new FileRMI(dir.path(), &files));
        files.File(dir.path(), otherParent);
        ten->update();
        ASSERT_TRUE(hx_test::DrainFileWorkers());
        EXPECT_EQ(ten->mParent, otherParent);
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdateParentCount), 2u);

        // Two files of one kind share the service's icon object; another
        // icon for one leaves the other's.
        const Ptr<FileRMI> hidden = ReadFileObject(dir.file(".hidden"), &files);
        // Without this check the comparison below would also pass for two null icons.
        ASSERT_TRUE(ten->mIcon);
        EXPECT_EQ(hidden->mIcon, ten->mIcon);
        // Holding a reference keeps the old icon alive, so its address cannot be reused by the new
        // one and confuse the comparisons.
        const Ptr<Icon> shared = ten->mIcon;
        files.ClearCalls();
        hidden->UpdateIcon(Ptr<Icon>(new Icon));
        EXPECT_NE(hidden->mIcon, shared);
        EXPECT_EQ(ten->mIcon, shared);
        EXPECT_TRUE(files.Calls("TrackIcon").empty()) << "a test thread's change is not tracked";

        // A copy shares icon and parent and counts from 0.
        const Ptr<FileRMI> copy = ten->clone("f1");
        EXPECT_EQ(copy->mIcon, ten->mIcon);
        EXPECT_EQ(copy->mParent, ten->mParent);
        EXPECT_EQ(copy->mNativePath, ten->mNativePath);
        // By now ten has counted 4 property updates and 2 parent updates, so zeros here show that
        // the copy did not take the counters over.
        for (int counter = 0; counter < 6; ++counter)
            EXPECT_EQ(copy->GetEventCounter(static_cast<FileRMI::EventCounter>(counter)), 0u) << counter;
        // Resetting touches the counters and leaves the state: the size is still that of the ten
        // bytes.
        ten->ResetEventCounter();
        EXPECT_EQ(ten->GetEventCounter(FileRMI::kUpdatePropertiesCount), 0u);
        EXPECT_EQ(ten->mSize, 10u);

        // The text form.
        std::ofstream(dir.file("a")) << "a";
        // The object's own path is "files/f1", and the text form is expected to show just its last
        // part, "f1", as the name.
        const Ptr<FileRMI> named(new FileRMI("files/f1", dir.file("a"), nullptr));
        std::ostringstream text;
        text << *named;
        // The expected indentation comes from the same manipulator, so the test does not fix its
        // width.
        std::ostringstream indentation;
        indentation << hx::tab;
        EXPECT_EQ(text.str(), indentation.str() + "name: f1, path: \"" + dir.file("a") + "\"");
        ASSERT_TRUE(hx_test::DrainFileWorkers());
        // Replaces otherParent in the service with an empty pointer, so that the service gives its
        // reference up before the instances are counted.
        files.File(dir.path(), Ptr<FileRMI>());
    }
    // The objects of the block are out of scope, but a worker may still hold a reference in a call
    // it is finishing. The count is reliable once both are idle.
    ASSERT_TRUE(hx_test::DrainFileWorkers());
    EXPECT_EQ(FileRMI::mInstances.load(), instances);
}

TEST_F(FileObjectTest, StateIsReadOnTheFileWorkerAndTheIconOnceOnTheIconWorker) {
    using service::filesystem::FaceFileWorkerThread;
    using service::filesystem::FaceIconWorkerThread;
    FaceIconWorkerThread* icons[2] = {};
    // Two threads ask for the icon worker at the same time, and both have to get the one object.
    hx_test::RunConcurrently(2, [&](int i) { icons[i] = FaceIconWorkerThread::Get(); });
    EXPECT_EQ(icons[0], icons[1]);
    // Noted now to be compared with the thread that the recording service stores with each call.
    const std::thread::id fileWorker = ThreadOf(*FaceFileWorkerThread::Get());
    const std::thread::id iconWorker = ThreadOf(*FaceIconWorkerThread::Get());

    hx_test::TempDir dir;
    std::ofstream(dir.file("a.txt")) << "a";
    hx_test::RecordingFileSystem files;
    const Ptr<FileRMI> parent(new FileRMI(dir.path(), &files));
    files.File(dir.path(), parent);
    const Ptr<FileRMI> file(new FileRMI(dir.file("a.txt"), &files));
    EXPECT_EQ(file->GetEventCounter(FileRMI::kUpdatePropertiesCount), 0u) << "made off the worker: nothing read";

    // With the worker held, a third thread's calls return at once.
    hx_test::Gate gate;
    // The first operation blocks the worker in Pass until gate.Open, so whatever is queued after
    // it has to wait.
    ASSERT_TRUE(FaceFileWorkerThread::Get()->ScheduleOperation(
        hx_test::MakeCallBack([&] { gate.Pass(); })));
    // The join is the check that update does not wait for the worker. If it did, this line would
    // hang, because the gate is opened after it.
    std::thread([&] { file->update(); }).join();
    EXPECT_TRUE(files.Calls().empty());
    gate.Open();
    ASSERT_TRUE(hx_test::DrainFileWorkers());

    EXPECT_EQ(file->mParent, parent);
    EXPECT_EQ(file->GetEventCounter(FileRMI::kUpdatePropertiesCount), 1u);
    EXPECT_EQ(file->GetEventCounter(FileRMI::kUpdateParentCount), 1u);
    const auto asked = files.Calls("GetDirectoryObject");
    // One question, and it names the folder: the object asks the service for its parent and not
    // for itself.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].argument, dir.path());
    EXPECT_EQ(asked[0].thread, fileWorker);
    // The icon is fetched on the second worker, so the drain above has to cover both workers
    // before these calls can be counted.
    const auto iconCalls = files.Calls("GetIconObject");
    ASSERT_EQ(iconCalls.size(), 1u);
    EXPECT_EQ(iconCalls[0].thread, iconWorker);
    const auto tracked = files.Calls("TrackIcon");
    // Fatal because both entries are indexed next. The order matters too: the old icon, here none,
    // is reported before the new one.
    ASSERT_EQ(tracked.size(), 2u) << "the icon given up, then the one taken";
    EXPECT_EQ(tracked[0].argument, "none");
    EXPECT_EQ(tracked[1].argument, "icon");

    // Status and icon cached: a refresh from another thread does nothing.
    files.ClearCalls();
    std::thread([&] { file->RefreshFlags(); }).join();
    ASSERT_TRUE(hx_test::DrainFileWorkers());
    EXPECT_TRUE(files.Calls().empty());
    EXPECT_EQ(file->GetEventCounter(FileRMI::kUpdatePropertiesCount), 1u);

    // A new path: the service hears of it on the worker, the state follows.
    std::ofstream(dir.file("b.txt")) << "bb";
    // The new file holds two bytes and the old one a single byte, so a size of 2 below shows that
    // the state was read again and not just the path replaced.
    file->SetFilePath(dir.file("b.txt"));
    ASSERT_TRUE(hx_test::DrainFileWorkers());
    const auto moved = files.Calls("OnPathChanged");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].thread, fileWorker);
    EXPECT_EQ(file->mNativePath, dir.file("b.txt"));
    EXPECT_EQ(file->mSize, 2u);
}

// Operations answered to the requester: a peer on channel 0 sent the object
// a request it may send ("cancel"), so the answers go there.
class FileOperationsTest : public FileObjectTest {
protected:
    void SetUp() override {
        FileObjectTest::SetUp();
        mServer = Make("node");
        mServer->ConnectSink(0, mPeer);
    }
    void TearDown() override {
        // Done while the peer is still connected, because an operation left in the queue may still
        // want to send its answer. Then the sink is disconnected, before the base class tears down
        // and the members are destroyed.
        EXPECT_TRUE(hx_test::DrainFileWorkers());
        mServer->DisconnectSink(0, mPeer);
        FileObjectTest::TearDown();
    }
    // The object of path under files/<n>, with the peer as its requester.
    Ptr<FileRMI> Requested(const std::string& path) {
        Ptr<FileRMI> file(new FileRMI(path, &mFiles));
        // The counter gives the objects of one test different addresses, files/f1, then files/f2,
        // so that a message reaches the right one.
        file->SetPath("files/f" + std::to_string(++mMade));
        mServer->AssignObject(file.get());
        sl::XmlMessage message;
        // Running cancel makes the object remember who asked, and it sends no answer of its own
        // that would disturb what Answers collects.
        rpc_test::WriteCall<void (FileRMI::*)()>(message, file->GetPath(), "cancel");
        sl::SerialScatterGatherPtr packet = rpc_test::Packet(message, mPeer.GetSinkId());
        mServer->WriteEvent(packet);
        EXPECT_TRUE(hx_test::DrainFileWorkers());
        // Later operations are called directly by the test, and this remembered channel is what
        // routes their answers to the peer.
        EXPECT_EQ(file->GetRequestChannel(), mPeer.GetSinkId());
        return file;
    }
    // The answers the peer received since the last call, each as
    // "<method> <argument values...>".
    std::vector<std::string> Answers() {
        std::vector<std::string> answers;
        const std::vector<std::string> texts = mPeer.Texts();
        for (std::size_t i = mSeen; i < texts.size(); ++i) {
            const std::string& text = texts[i];
            // Counts a text with a call even when it is none of the three answers below, because
            // NextAnswer waits on the same search text and its count has to keep in step.
            if (text.find("foo=\"") != std::string::npos) ++mCalls;
            std::string answer;
            for (const char* method : {"IOErrorEvent", "FileListEvent", "Event"}) {
                // The quotes on both sides belong to the search, so "Event" does not match inside
                // "IOErrorEvent" and the order of the three names does not matter.
                if (text.find(std::string("foo=\"") + method + "\"") == std::string::npos) continue;
                answer = method;
                // Collects the value of each argument. The 5 skips the characters of val="
                // themselves: with a match at 40 and the closing quote at 50, the value starts at
                // 45 and is 50 - 40 - 5 = 5 characters long, as in "false".
                for (std::size_t at = text.find("val=\""); at != std::string::npos; at = text.find("val=\"", at + 1))
                    answer += " " + text.substr(at + 5, text.find('"', at + 5) - at - 5);
                break;
            }
            if (!answer.empty()) answers.push_back(answer);
        }
        // Uses the size of the list fetched above, so a packet that arrived in the meantime is
        // left for the next call.
        mSeen = texts.size();
        return answers;
    }
    // The next answer, waited for.
    std::string NextAnswer() {
        // Waits for one call more than have been counted so far. Earlier answers must have been
        // collected with Answers, or the wait would be met by an old one.
        EXPECT_TRUE(mPeer.WaitFor("foo=\"", mCalls + 1));
        const std::vector<std::string> answers = Answers();
        // Gives "none" when the new call was not one of the three answer methods.
        return answers.empty() ? std::string("none") : answers.back();
    }

    Ptr<sl::RPC_Server> mServer;
    rpc_test::TextSink mPeer;
    hx_test::RecordingFileSystem mFiles;
    int mMade = 0;
    std::size_t mSeen = 0;  // packets Answers has looked at
    int mCalls = 0;         // calls among them
};

TEST_F(FileOperationsTest, EachOperationAnswersWithItsEventOrError) {
    hx_test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("full").c_str(), 0700), 0);
    std::ofstream(dir.file("full/inner.txt")) << "x";
    ASSERT_EQ(::mkdir(dir.file("gone").c_str(), 0700), 0);
    std::ofstream(dir.file("gone/inner.txt")) << "x";
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    std::ofstream(dir.file("plain.txt")) << "plain";
    std::ofstream(dir.file("doomed.txt")) << "doomed";
    std::ofstream(dir.file("other.txt")) << "other";
    // The folder "deep" gets 33 nested folders named d, which the recursive deletion is expected
    // to refuse with an error.
    std::string deep = dir.file("deep");
    for (int level = 0; level < 33; ++level) deep += "/d";
    ASSERT_EQ(hx::io::CreatePath(deep, false), 0);
    // Moves the read position past whatever has arrived so far, so that the first case sees its
    // own answer alone.
    Answers();

    typedef std::function<void(FileRMI&)> Operation;
    // The cases run in this order on one shared tree. "full" and "plain.txt" are used by several
    // of them and must survive each one, and a case that deletes has an entry of its own. In
    // existsAfter, 1 and 0 are the value of mExists that is expected to be announced.
    const struct {
        const char* what;
        const char* path;
        Operation operation;
        const char* answer;
        int existsAfter;  // -1: no UpdateProperties expected
    } cases[] = {
        {"a folder as file", "full", [](FileRMI& f) { f.deleteFileAsync(); }, "IOErrorEvent ioError false false hx_IsNoFile 131592",
         -1},
        {"a missing file", "missing.txt", [](FileRMI& f) { f.deleteFileAsync(); },
         "IOErrorEvent ioError false false hx_DoesNotExists 131594", -1},
        {"a file", "doomed.txt", [](FileRMI& f) { f.deleteFileAsync(); }, "Event complete false false", 0},
        {"a full folder without its contents", "full", [](FileRMI& f) { f.deleteDirectoryAsync(false); },
         "IOErrorEvent ioError false false hx_DirNotEmpty 131595", -1},
        {"a full folder with its contents", "gone", [](FileRMI& f) { f.deleteDirectoryAsync(true); }, "Event complete false false",
         0},
        {"a tree 33 levels deep", "deep", [](FileRMI& f) { f.deleteDirectoryAsync(true); },
         "IOErrorEvent ioError false false dl_PathNameToLong 131475", -1},
        {"a file as folder", "plain.txt", [](FileRMI& f) { f.deleteDirectoryAsync(true); },
         "IOErrorEvent ioError false false hx_IsNoDirectory 131593", -1},
        {"a missing folder", "missing", [](FileRMI& f) { f.deleteDirectoryAsync(true); },
         "IOErrorEvent ioError false false hx_DoesNotExists 131594", -1},
        {"a copy onto a file", "plain.txt", [&](FileRMI& f) { f.copyToAsync(dir.file("other.txt"), false); },
         "IOErrorEvent ioError false false hx_CouldNotWriteFile 131575", -1},
        {"a move onto a file", "plain.txt", [&](FileRMI& f) { f.moveToAsync(dir.file("other.txt"), false); },
         "IOErrorEvent ioError false false hx_CouldNotWriteFile 131575", -1},
        {"missing folders made", "a/b/c", [](FileRMI& f) { f.createDirectory(); }, "Event complete false false", 1},
        {"an existing folder made", "empty", [](FileRMI& f) { f.createDirectory(); }, "Event complete false false", 1},
        {"an existing file made a folder", "plain.txt", [](FileRMI& f) { f.createDirectory(); },
         "IOErrorEvent ioError false false hx_IsNoDirectory 131593", -1},
        {"a folder below a file", "plain.txt/sub", [](FileRMI& f) { f.createDirectory(); },
         "IOErrorEvent ioError false false unknown ErrorID id (20) 20", -1},
        {"an empty folder listed", "empty", [](FileRMI& f) { f.getDirectoryListingAsync(); },
         "FileListEvent directoryListing false false", -1},
        {"a file listed", "plain.txt", [](FileRMI& f) { f.getDirectoryListingAsync(); },
         "IOErrorEvent ioError false false hx_IsNoDirectory 131593", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ptr<FileRMI> file = Requested(dir.file(c.path));
        // The properties announced before the answer, in one ordered log.
        struct Order : hx::delegate::comfort::CallBack {
            // The callback runs on the worker while the list is read by the test thread, so both
            // sides take this lock.
            std::mutex mutex;
            std::vector<std::string> seen;
            void On(sl::IExternizable* object, std::string method) {
                // The signal reports other methods as well, such as the answer itself, and they
                // are not wanted in this log.
                if (method != "UpdateProperties") return;
                std::lock_guard<std::mutex> g(mutex);
                // Notes mExists at the moment of the announcement, so the entry shows that the
                // state was already brought up to date by then. The cast holds because the signal
                // belongs to a FileRMI.
                seen.push_back(static_cast<FileRMI*>(object)->mExists ? "exists" : "gone");
            }
            // Disconnects while the mutex and the list still exist, since members are destroyed
            // after the destructor's body. order is declared after file and therefore goes first.
            ~Order() { disconnect_all(); }
        } order;
        file->GetInvokedSignal().connect(&order, &Order::On);
        // Counted before the operation starts, because the answer may arrive before the wait
        // begins.
        const int answersBefore = mPeer.Count("foo=\"");
        c.operation(*file);
        ASSERT_TRUE(mPeer.WaitFor("foo=\"", answersBefore + 1));
        // Compares the whole list, so a second answer that has already arrived fails the case too.
        EXPECT_EQ(Answers(), std::vector<std::string>{c.answer});
        // The answer can reach the peer before the worker has left the operation. After this drain
        // the callback is no longer running and the log is complete.
        ASSERT_TRUE(hx_test::DrainFileWorkers());
        // Declared after order, so the lock is released before the mutex it holds is destroyed.
        std::lock_guard<std::mutex> g(order.mutex);
        if (c.existsAfter < 0)
            EXPECT_TRUE(order.seen.empty());
        else
            EXPECT_EQ(order.seen, std::vector<std::string>{c.existsAfter ? "exists" : "gone"});
    }
    // Both contents unchanged and joined by cat: the refused deletion, copy, move and folder
    // creation left the two files as they were.
    EXPECT_EQ(hx_test::RunCommand("cat " + hx_test::ShellQuote(dir.file("plain.txt")) + " " +
                                  hx_test::ShellQuote(dir.file("other.txt"))),
              "plainother");
    // Neither deleteFileAsync nor the deletion without contents touched the folder or the file in
    // it.
    EXPECT_EQ(FileTree(dir.file("full")), (std::vector<std::string>{".", "./inner.txt"}));
    EXPECT_EQ(FileTree(dir.file("a")), (std::vector<std::string>{".", "./b", "./b/c"}));
    for (const char* gone : {"doomed.txt", "gone"}) EXPECT_NE(::access(dir.file(gone).c_str(), F_OK), 0) << gone;

    // The listing names the service's object of each entry.
    const Ptr<FileRMI> inner(new FileRMI(dir.file("full/inner.txt"), &mFiles));
    // Lets the service answer with inner when the listing asks for this entry.
    mFiles.File(dir.file("full/inner.txt"), inner);
    const Ptr<FileRMI> full = Requested(dir.file("full"));
    full->getDirectoryListingAsync();
    const std::string listing = NextAnswer();
    // Searching backwards from position 0 is a test for a prefix: the values of the listed entry
    // may follow.
    EXPECT_EQ(listing.rfind("FileListEvent directoryListing false false", 0), 0u) << listing;
    const auto asked = mFiles.Calls("GetFileObject");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().argument, dir.file("full/inner.txt"));
    // Takes the service's reference to inner away before the remaining owners go out of scope.
    mFiles.File(dir.file("full/inner.txt"), Ptr<FileRMI>());
    // The listed object was written as the folder's child: both end here,
    // on this thread, once the worker has let go of the folder.
    ASSERT_TRUE(hx_test::DrainFileWorkers());
}

TEST_F(FileOperationsTest, AnswersFollowTheRequestsAndTheEmptyMembersAnswerNothing) {
    using service::filesystem::FaceFileWorkerThread;
    hx_test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0700), 0);
    // The three objects are made before the gate is set, because Requested drains the workers and
    // would wait without end for a worker that is held.
    const Ptr<FileRMI> missing = Requested(dir.file("missing.txt"));
    const Ptr<FileRMI> made = Requested(dir.file("made"));
    const Ptr<FileRMI> empty = Requested(dir.file("empty"));
    Answers();

    hx_test::Gate gate;
    ASSERT_TRUE(FaceFileWorkerThread::Get()->ScheduleOperation(
        hx_test::MakeCallBack([&] { gate.Pass(); })));
    // Called from a third thread whose join has to return while the worker is still blocked. The
    // first three calls answer; the eight after them are expected to send nothing.
    std::thread([&] {
        missing->deleteFileAsync();
        made->createDirectory();
        empty->getDirectoryListingAsync();
        std::vector<std::string> filters{"*.txt"};
        empty->browseForDirectory("t");
        empty->browseForOpen("t", filters);
        empty->browseForOpenMultiple("t", filters);
        empty->browseForSave("t", filters);
        empty->cancel();
        empty->cfOpenW_Editor();
        empty->cfOpenW_FileManager();
        // Would leave a file behind if the command were run, and the last check looks for that
        // file.
        empty->cfExecute("touch " + hx_test::ShellQuote(dir.file("executed")));
    }).join();
    EXPECT_TRUE(Answers().empty()) << "nothing ran while the worker was held";
    gate.Open();
    // Waiting for three calls and then draining gives a surplus answer time to arrive, and the
    // exact comparison below would show it. The order has to be that of the requests, since one
    // worker handles them in turn.
    ASSERT_TRUE(mPeer.WaitFor("foo=\"", 3));
    ASSERT_TRUE(hx_test::DrainFileWorkers());
    EXPECT_EQ(Answers(), (std::vector<std::string>{"IOErrorEvent ioError false false hx_DoesNotExists 131594", "Event complete false false",
                                                   "FileListEvent directoryListing false false"}));
    EXPECT_NE(::access(dir.file("executed").c_str(), F_OK), 0);
}

TEST_F(FileOperationsTest, NothingIsLostByACopyTheTrashOrADeletion) {
    hx_test::TempDir dir, data, outside;
    std::ofstream(dir.file("self.txt")) << "keep me";
    const Ptr<FileRMI> self = Requested(dir.file("self.txt"));
    Answers();
    // Both targets lead back to the source: its own folder and its own path. The flag is true
    // here, unlike in the copy onto a file above, and the copy still has to end in an error with
    // the contents intact.
    for (const std::string& target : {dir.path(), dir.file("self.txt")}) {
        SCOPED_TRACE(target);
        self->copyToAsync(target, true);
        const std::string answer = NextAnswer();
        // A prefix test, so the kind of event is fixed but the particular error is left open.
        EXPECT_EQ(answer.rfind("IOErrorEvent ioError", 0), 0u) << answer;
        EXPECT_EQ(hx_test::RunCommand("cat " + hx_test::ShellQuote(dir.file("self.txt"))), "keep me");
    }

    // Two files of one name trashed in turn: both kept, as the trash's own
    // tools list them.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
    for (const char* content : {"first", "second"}) {
        std::ofstream(dir.file("twice.txt")) << content;
        const Ptr<FileRMI> twice = Requested(dir.file("twice.txt"));
        twice->moveToTrashAsync();
        // Waiting here also orders the two rounds: the first file must be out of the way before
        // the next round writes one of the same name.
        EXPECT_EQ(NextAnswer(), "Event complete false false");
    }
    // Error output is included, so that a trash-list that could not run shows its message in the
    // failed check below.
    const std::string listed =
        hx_test::RunCommand("XDG_DATA_HOME=" + hx_test::ShellQuote(data.path()) + " trash-list 2>&1");
    ::unsetenv("XDG_DATA_HOME");
    // Counts how often the original path is listed: once for each of the two trashed files.
    std::size_t entries = 0;
    for (std::size_t at = listed.find(dir.file("twice.txt")); at != std::string::npos;
         at = listed.find(dir.file("twice.txt"), at + 1))
        ++entries;
    EXPECT_EQ(entries, 2u) << listed;
    // The first file keeps its name and the second gets ".2" added. Printed in that order they
    // give "first" and "second" in one string, so neither replaced the other.
    EXPECT_EQ(hx_test::RunCommand("cat " + hx_test::ShellQuote(data.file("Trash/files/twice.txt")) + " " +
                                  hx_test::ShellQuote(data.file("Trash/files/twice.txt.2"))),
              "firstsecond");

    // A tree that links to an outside folder: the link goes, the files
    // behind it stay.
    std::ofstream(outside.file("precious.txt")) << "precious";
    ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0700), 0);
    // A deletion that followed this link would empty the outside folder, so the link has to be
    // removed as an entry in its own right.
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("tree/link").c_str()), 0);
    const Ptr<FileRMI> tree = Requested(dir.file("tree"));
    tree->deleteDirectoryAsync(true);
    EXPECT_EQ(NextAnswer(), "Event complete false false");
    EXPECT_NE(::access(dir.file("tree").c_str(), F_OK), 0);
    EXPECT_EQ(hx_test::RunCommand("cat " + hx_test::ShellQuote(outside.file("precious.txt"))), "precious");
}

TEST_F(FileObjectTest, PathRequestsFromPeersAreRefusedAndCloneAnswersNothing) {
    hx_test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    std::ofstream(dir.file("folder/kept.txt")) << "kept";
    Ptr<sl::RPC_Server> server = Make("node");
    rpc_test::TextSink peer;
    server->ConnectSink(0, peer);
    hx_test::RecordingFileSystem files;
    Ptr<FileRMI> file = ReadFileObject(dir.file("folder"), &files);
    file->SetPath("files/folder");
    server->AssignObject(file.get());
    // The tree as it is before the requests, to be compared with the tree after them.
    const std::vector<std::string> before = FileTree(dir.path());
    // Drops the calls made while the object was set up, so that an empty list at the end speaks
    // for the requests alone.
    files.ClearCalls();

    hx_test::LogCapture log(hx::LogError);
    sl::XmlMessage message;
    // WriteCall takes the member's signature as its template argument, and these two names cover
    // the ones used more than once.
    typedef void (FileRMI::*NoArgs)();
    typedef void (FileRMI::*Transfer)(const std::string&, bool);
    // Does not exist yet, so a copy or move that did run would show up as a new name in the tree.
    const std::string target = dir.file("elsewhere");
    // Nine calls travel in one message: eight that must be refused, and clone, which must not be
    // logged as refused.
    rpc_test::WriteCall<void (FileRMI::*)(const std::string&)>(message, "files/folder", "SetPath", target);
    rpc_test::WriteCall<Transfer>(message, "files/folder", "copyToAsync", target, true);
    rpc_test::WriteCall<Transfer>(message, "files/folder", "moveToAsync", target, true);
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "moveToTrashAsync");
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "deleteFileAsync");
    rpc_test::WriteCall<void (FileRMI::*)(bool)>(message, "files/folder", "deleteDirectoryAsync", true);
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "createDirectory");
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "getDirectoryListingAsync");
    rpc_test::WriteCall<FileRMI::FilePtr (FileRMI::*)(const std::string&)>(message, "files/folder", "clone",
                                                                           std::string("files/copy"));
    // Carries the peer's sink id, so the calls count as requests from that peer and not as calls
    // of the host itself.
    sl::SerialScatterGatherPtr packet = rpc_test::Packet(message, peer.GetSinkId());
    server->WriteEvent(packet);
    for (const char* name : {"SetPath", "copyToAsync", "moveToAsync", "moveToTrashAsync", "deleteFileAsync",
                             "deleteDirectoryAsync", "createDirectory", "getDirectoryListingAsync"})
        EXPECT_TRUE(log.WaitFor(std::string("refused '") + name + "'")) << name;
    EXPECT_EQ(log.Count("refused 'clone'"), 0);
    // An operation that got through would be queued on the worker, so the tree is compared after
    // the queue has run empty.
    ASSERT_TRUE(hx_test::DrainFileWorkers());
    EXPECT_EQ(FileTree(dir.path()), before);
    EXPECT_EQ(file->mNativePath, dir.file("folder")) << "no new path";
    EXPECT_TRUE(files.Calls().empty()) << "nothing read for a refused request";
    // The refused requests are reported as the server reports calls that
    // do not run; no operation answered, and the clone sent nothing back.
    for (const std::string& text : peer.Texts()) {
        // The three events are searched for as calls, since a report may name a refused method in
        // another form. For clone the bare word is searched, so no mention of it at all may reach
        // the peer.
        for (const char* answer : {"foo=\"Event\"", "foo=\"IOErrorEvent\"", "foo=\"FileListEvent\"", "clone"})
            EXPECT_EQ(text.find(answer), std::string::npos) << text;
    }
    // peer is declared after server and so is destroyed first. It has to be disconnected before
    // that, or the server would be left with a sink that is gone.
    server->DisconnectSink(0, peer);
}

}  // namespace
