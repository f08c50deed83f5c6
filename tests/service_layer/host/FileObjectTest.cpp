// The file objects of the sharing host: the FileRMI and Icon records, their
// serialised state (dates, a 5 GiB sparse file's size, null references, an
// icon's sizes in order), the local file operations with their error ids,
// and the refusal of every path-changing request a peer sends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../../serialization/RpcServerFixtures.h"
#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "Threads.h"
#include "host/FileRMI.h"
#include "host/Icon.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::Icon;

std::string FileText(sl::XmlMessage& message) { return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart); }

// The names of the folder's entries, sorted.
std::vector<std::string> FileTree(const std::string& folder) {
    std::istringstream out(hx_test::CommandOutput("cd " + hx_test::ShellQuote(folder) + " && find . | sort"));
    std::vector<std::string> names;
    for (std::string line; std::getline(out, line);) names.push_back(line);
    return names;
}

TEST(FileObjectRecordTest, TwoFirstUsersBuildOneRecordAsTheTablesSay) {
    hx_test::LogCapture log(hx::LogVerbose);
    const sl::TypeInfo* seen[2] = {};
    hx_test::RunConcurrently(2, [&](int i) { seen[i] = FileRMI::GetStaticTypeInfo(); });
    EXPECT_EQ(seen[0], seen[1]);
    const sl::TypeInfo& record = *seen[0];
    EXPECT_EQ(record.mScope, "service::filesystem");
    EXPECT_EQ(record.mXmlName, "FileRMI");
    EXPECT_EQ(record.mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(log.Count("has not a unique adress"), 0);

    const std::string doc = record.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 1);
    EXPECT_NE(doc.find("as good as \npossible. See "), std::string::npos) << doc;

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
    ASSERT_EQ(record.mMethodList.size(), 26u);
    for (std::size_t i = 0; i < 26; ++i) {
        const sl::MethodInfo& method = *record.mMethodList[i];
        EXPECT_EQ(method.mFuncName, methods[i].name);
        EXPECT_EQ(method.mAttributes, methods[i].flags) << method.mFuncName;
        EXPECT_EQ(method.mSignature->mIsStatic, i == 13 || i == 14) << method.mFuncName;
    }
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

class FileObjectTest : public rpc_test::RpcServerTest {};

TEST_F(FileObjectTest, TheSerialisedStateHoldsDatesSizesAndNullReferences) {
    hx_test::TempDir dir;
    const std::string sparse = dir.file("sparse.bin");
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);
        ::close(fd);
    }
    const Ptr<FileRMI> file(new FileRMI(sparse, nullptr));
    EXPECT_TRUE(file->mExists);
    EXPECT_EQ(file->mSize, 5368709120ull);
    EXPECT_EQ(file->mNativePath, sparse);
    EXPECT_EQ(file->mPropertiesEvents.load(), 1) << "the refresh is announced to the object itself";

    sl::XmlMessage message;
    file->Serialize(message);
    const std::string text = FileText(message);
    EXPECT_NE(text.find("val=\"5368709120\""), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 10, true);
    std::size_t nulls = 0;
    for (std::size_t at = text.find("NULL"); at != std::string::npos; at = text.find("NULL", at + 1)) ++nulls;
    EXPECT_EQ(nulls, 2u) << "mIcon and mParent: " << text;
    std::size_t dates = 0;
    for (std::size_t at = text.find("xs:dateTime"); at != std::string::npos; at = text.find("xs:dateTime", at + 1))
        ++dates;
    EXPECT_EQ(dates, 2u) << text;
    std::ofstream(dir.file("file.xml")) << text;
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(dir.file("file.xml")));

    // An icon without pictures is an empty dictionary; with pictures they
    // come in size order.
    sl::XmlMessage empty;
    Icon().Serialize(empty);
    EXPECT_NE(FileText(empty).find("sl:dict[sl:Point,sl:byteArray]"), std::string::npos) << FileText(empty);
    Icon standard(hx::io::Icon::Create(std::string("/tmp/a.txt")));
    ASSERT_GE(standard.mIconDescr.size(), 2u);
    EXPECT_TRUE(std::is_sorted(standard.mIconDescr.begin(), standard.mIconDescr.end(), [](const auto& a, const auto& b) {
        return Icon::SizeOrder()(a.first, b.first);
    }));
}

TEST_F(FileObjectTest, LocalOperationsReportTheirErrorIds) {
    hx_test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("full").c_str(), 0700), 0);
    std::ofstream(dir.file("full/inner.txt")) << "x";
    std::ofstream(dir.file("plain.txt")) << "plain";
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0700), 0);
    const struct {
        const char* what;
        const char* path;
        bool directory;  // DeleteDirectory, else DeleteFile
        bool contents;
        hx::ErrorID error;
    } cases[] = {
        {"a directory as file", "full", false, false, hx::hx_IsNoFile},
        {"a missing file", "missing.txt", false, false, hx::hx_DoesNotExists},
        {"a file as directory", "plain.txt", true, false, hx::hx_IsNoDirectory},
        {"a missing directory", "missing", true, false, hx::hx_DoesNotExists},
        {"a full directory without its contents", "full", true, false, hx::hx_DirNotEmpty},
        {"an empty directory", "empty", true, false, hx::NoError},
        {"a full directory with its contents", "full", true, true, hx::NoError},
        {"a file", "plain.txt", false, false, hx::NoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ptr<FileRMI> file(new FileRMI(dir.file(c.path), nullptr));
        EXPECT_EQ(c.directory ? file->DeleteDirectory(c.contents) : file->DeleteFile(), c.error);
    }
    EXPECT_EQ(hx::hx_IsNoFile, 0x20208);
    EXPECT_EQ(hx::hx_IsNoDirectory, 0x20209);
    EXPECT_EQ(hx::hx_DoesNotExists, 0x2020A);
    EXPECT_EQ(hx::hx_DirNotEmpty, 0x2020B);
    EXPECT_EQ(FileTree(dir.path()), std::vector<std::string>{"."});

    // Made, listed, copied.
    const Ptr<FileRMI> made(new FileRMI(dir.file("made/deeper"), nullptr));
    EXPECT_EQ(made->CreateDirectory(), hx::NoError);
    std::ofstream(dir.file("made/deeper/one.txt")) << "one";
    std::vector<FileRMI::FilePtr> entries;
    EXPECT_EQ(made->ListDirectory(entries), hx::NoError);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->mNativePath, dir.file("made/deeper/one.txt"));
    EXPECT_EQ(entries[0]->mSize, 3u);
    EXPECT_EQ(entries[0]->CopyTo(dir.file("two.txt"), false), hx::NoError);
    EXPECT_EQ(FileTree(dir.path()),
              (std::vector<std::string>{".", "./made", "./made/deeper", "./made/deeper/one.txt", "./two.txt"}));
}

TEST_F(FileObjectTest, PathRequestsFromPeersAreRefusedAndCloneAnswersNothing) {
    hx_test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    std::ofstream(dir.file("folder/kept.txt")) << "kept";
    Ptr<sl::RPC_Server> server = Make("node");
    rpc_test::TextSink peer;
    server->ConnectSink(0, peer);
    Ptr<FileRMI> file(new FileRMI(dir.file("folder"), nullptr));
    file->SetPath("files/folder");
    server->AssignObject(file.get());
    const std::vector<std::string> before = FileTree(dir.path());

    hx_test::LogCapture log(hx::LogError);
    sl::XmlMessage message;
    typedef void (FileRMI::*NoArgs)();
    typedef void (FileRMI::*Transfer)(const std::string&, bool);
    const std::string target = dir.file("elsewhere");
    rpc_test::WriteCall<Transfer>(message, "files/folder", "copyToAsync", target, true);
    rpc_test::WriteCall<Transfer>(message, "files/folder", "moveToAsync", target, true);
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "moveToTrashAsync");
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "deleteFileAsync");
    rpc_test::WriteCall<void (FileRMI::*)(bool)>(message, "files/folder", "deleteDirectoryAsync", true);
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "createDirectory");
    rpc_test::WriteCall<NoArgs>(message, "files/folder", "getDirectoryListingAsync");
    rpc_test::WriteCall<FileRMI::FilePtr (FileRMI::*)(const std::string&)>(message, "files/folder", "clone",
                                                                           std::string("files/copy"));
    sl::SerialScatterGatherPtr packet = rpc_test::Packet(message, peer.GetSinkId());
    server->WriteEvent(packet);
    for (const char* name : {"copyToAsync", "moveToAsync", "moveToTrashAsync", "deleteFileAsync",
                             "deleteDirectoryAsync", "createDirectory", "getDirectoryListingAsync"})
        EXPECT_TRUE(log.WaitFor(std::string("refused '") + name + "'")) << name;
    EXPECT_EQ(log.Count("refused 'clone'"), 0);
    EXPECT_EQ(FileTree(dir.path()), before);
    // The refused requests are reported as the server reports calls that
    // do not run; no operation answered, and the clone sent nothing back.
    for (const std::string& text : peer.Texts()) {
        for (const char* answer : {"foo=\"Event\"", "foo=\"IOErrorEvent\"", "foo=\"FileListEvent\"", "clone"})
            EXPECT_EQ(text.find(answer), std::string::npos) << text;
    }
    server->DisconnectSink(0, peer);
}

}  // namespace
