// The clipboard and file transfer controls against the scripted facade:
// attach and detach with their refusals, the clipboard offers that follow
// local changes (each withdrawing the one before), a second attach whose
// registration is refused, nothing offered once detached, and the files
// and directories offered with no related block and no user token.

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "unix/GenericTransferControl.h"
#include "unix/UserToken.h"

namespace {

using zelto::Handle;

const Handle kTransferClipboardSp(0x04000001, 0x05000001);
const Handle kTransferFileSp(0x04000002, 0x07000002);

class TransferControlsTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs and deletes the loop.
    // Controls declared in a test body are destroyed before TearDown, and the facade, being a
    // member, outlives both them and the loop.
    void SetUp() override {
        mLoop = new hx::MessageLoop;
        ASSERT_EQ(hx::MessageLoop::GetDynamicSingletonPtr(), mLoop);
    }
    void TearDown() override { delete mLoop; }

    // The names of the facade's calls from index from on.
    std::vector<std::string> NamesFrom(std::size_t from) const {
        const std::vector<std::string> all = mFacade.CallNames();
        // The clamp keeps the start iterator inside the list: with 2 calls recorded and from at 5,
        // min gives 2 and the result is empty instead of undefined behaviour.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    // Raises event 83, the id the clipboard control registers for. The tests read the result as
    // whether a handler took the event: it is true even when the control then offers nothing, and
    // false once Unregister has run.
    bool ClipboardChanged() { return mFacade.Raise<zelto::SingleHandleEventHandler>(83, hx::NoError, Handle()); }
    template <class T>
    T Arg(std::size_t call, std::size_t index) const {
        // Both at calls throw when the call or argument does not exist, and any_cast throws unless
        // T is exactly the stored type, so a path must be read as std::string and not as const
        // char*.
        return std::any_cast<T>(mFacade.Calls().at(call).args.at(index));
    }

    hx::MessageLoop* mLoop = nullptr;
    hx_test::ScriptedFacade mFacade;
};

TEST_F(TransferControlsTest, RefusedAttachAndDetachAreLoggedAndFalse) {
    // Declared before the control, so it is destroyed after it and still captures what the
    // control's destructor logs.
    hx_test::LogCapture log(hx::LogError);
    FileTransferControl files(mFacade);
    mFacade.Answer("BlockServices_StartConnectionToServicePoint", hx::zelto_InvalidHandle);
    EXPECT_FALSE(files.AttachToServicePoint(kTransferFileSp));
    EXPECT_TRUE(log.WaitFor("Could not connect to block SP", 5000));
    EXPECT_TRUE(files.GetConnection().IsNone());
    // The answer 0 makes the connection call succeed again, so the same control object can attach
    // after its refused attempt.
    mFacade.Answer("BlockServices_StartConnectionToServicePoint", 0);
    ASSERT_TRUE(files.AttachToServicePoint(kTransferFileSp));
    EXPECT_FALSE(files.GetConnection().IsNone());
    mFacade.Answer("BlockServices_CancelConnectionToServicePoint", hx::zelto_InvalidHandle);
    EXPECT_FALSE(files.DetachFromServicePoint());
    EXPECT_TRUE(log.WaitFor("Could not detach from block SP", 5000));
    EXPECT_TRUE(files.GetConnection().IsNone()) << "a refused detach still forgets the connection";
}

TEST_F(TransferControlsTest, ClipboardOffersFollowLocalChangesWhileSharingAutomatically) {
    hx_test::LogCapture log(hx::LogError);
    ClipboardControl clipboard(mFacade);
    ASSERT_TRUE(clipboard.AttachToServicePoint(kTransferClipboardSp));
    // Registration first, then the connection; attaching offers nothing.
    EXPECT_EQ(mFacade.CallNames(),
              (std::vector<std::string>{"RegisterEventHandler", "BlockServices_StartConnectionToServicePoint"}));
    // Argument 1 of call 0, the registration, is the event id. It has to match the 83 that
    // ClipboardChanged raises, or the handler would never be reached.
    EXPECT_EQ(Arg<zelto::EventId>(0, 1), 83u);
    const Handle connection = clipboard.GetConnection();

    // Manual mode: a change offers nothing.
    ASSERT_TRUE(ClipboardChanged());
    // The two calls are those of the attach. No mode has been set yet, so this also shows that a
    // control starts in manual mode.
    EXPECT_EQ(mFacade.Calls().size(), 2u);

    clipboard.SetSharingMode(ClipboardControl::SharingMode_Automatic);
    // The mark is the index the next facade call will get, so Arg with mark reads the first call
    // made after this point.
    std::size_t mark = mFacade.Calls().size();
    ASSERT_TRUE(ClipboardChanged());
    EXPECT_EQ(NamesFrom(mark), std::vector<std::string>{"ClipboardService_MountLocalClipboard"});
    EXPECT_EQ(Arg<Handle>(mark, 0), connection);
    EXPECT_TRUE(Arg<Handle>(mark, 1).IsNone());
    // Argument 2 is the handle of the offered block. It is kept because the next change must
    // withdraw exactly this one.
    const Handle first = Arg<Handle>(mark, 2);

    mark = mFacade.Calls().size();
    ASSERT_TRUE(ClipboardChanged());
    EXPECT_EQ(NamesFrom(mark),
              (std::vector<std::string>{"BlockServices_UnmountBlock", "ClipboardService_MountLocalClipboard"}));
    EXPECT_EQ(Arg<Handle>(mark, 1), first);
    // The withdrawal took index mark, so the new offer is at mark + 1.
    const Handle second = Arg<Handle>(mark + 1, 2);

    // A refused offer is logged; the next change withdraws the block offered last.
    mFacade.Answer("ClipboardService_MountLocalClipboard", hx::zelto_InvalidHandle);
    mark = mFacade.Calls().size();
    ASSERT_TRUE(ClipboardChanged());
    EXPECT_TRUE(log.WaitFor("Error zelto_InvalidHandle mounting the clipboard", 5000));
    // The call at mark is still a withdrawal: the control unmounts the old block before it tries
    // to mount the new one. After a refused mount, therefore, neither block is on offer.
    EXPECT_EQ(Arg<Handle>(mark, 1), second);
    mFacade.Answer("ClipboardService_MountLocalClipboard", 0);
    mark = mFacade.Calls().size();
    ASSERT_TRUE(ClipboardChanged());
    // Had the control remembered the handle of the refused mount, an unmount would come first here
    // and the list would hold two names.
    EXPECT_EQ(NamesFrom(mark), std::vector<std::string>{"ClipboardService_MountLocalClipboard"})
        << "nothing was offered by the refused call";
}

TEST_F(TransferControlsTest, DetachedClipboardOffersNothingAndASecondAttachKeepsTheFirstHandler) {
    ClipboardControl clipboard(mFacade);
    ASSERT_TRUE(clipboard.AttachToServicePoint(kTransferClipboardSp));
    // Automatic mode is set before detaching, so the silence checked below comes from the missing
    // connection and not from manual mode.
    clipboard.SetSharingMode(ClipboardControl::SharingMode_Automatic);
    ASSERT_TRUE(clipboard.DetachFromServicePoint());
    EXPECT_TRUE(clipboard.GetConnection().IsNone());
    std::size_t mark = mFacade.Calls().size();
    // The event still finds a handler, since detaching cancels the connection but leaves the
    // registration in place.
    ASSERT_TRUE(ClipboardChanged());
    EXPECT_EQ(mFacade.Calls().size(), mark) << "a change offers nothing while detached";

    // The next session: the registration is refused (4), the first handler
    // serves the same control on its new connection.
    mark = mFacade.Calls().size();
    ASSERT_TRUE(clipboard.AttachToServicePoint(kTransferClipboardSp));
    EXPECT_EQ(NamesFrom(mark),
              (std::vector<std::string>{"RegisterEventHandler", "BlockServices_StartConnectionToServicePoint"}));
    const Handle connection = clipboard.GetConnection();
    mark = mFacade.Calls().size();
    // The sharing mode is not set again after the second attach, so an offer here also shows that
    // automatic mode survives a detach.
    ASSERT_TRUE(ClipboardChanged());
    EXPECT_EQ(NamesFrom(mark), std::vector<std::string>{"ClipboardService_MountLocalClipboard"})
        << "the block of the closed connection is not withdrawn";
    // The offer must carry the handle of the new connection, which shows that the handler reads
    // the control's current connection when the event arrives.
    EXPECT_EQ(Arg<Handle>(mark, 0), connection);

    // Unregister removes the handler; the destructor does not register again.
    clipboard.Unregister();
    EXPECT_FALSE(ClipboardChanged());
}

TEST_F(TransferControlsTest, FilesAndDirectoriesAreOfferedWithoutRelatedBlockOrToken) {
    FileTransferControl files(mFacade);
    files.MountFile("/tmp/not-attached");
    // The empty list covers the constructor as well: unlike an attach, creating the control makes
    // no facade call.
    EXPECT_TRUE(mFacade.Calls().empty()) << "nothing is offered while detached";
    ASSERT_TRUE(files.AttachToServicePoint(kTransferFileSp));
    const Handle connection = files.GetConnection();
    // Taken after the attach, so that its connection call is left out and the file is at mark and
    // the directory at mark + 1.
    const std::size_t mark = mFacade.Calls().size();
    files.MountFile("/home/ann/report.txt");
    files.MountDirectory("/home/ann/photos");
    ASSERT_EQ(NamesFrom(mark),
              (std::vector<std::string>{"FileServices_MountLocalFile", "FileServices_MountLocalDirectory"}));
    // Both mount calls share one argument layout: 0 is the connection, 1 the path, 2 the related
    // block and 4 the user token. Argument 3 is not checked.
    for (std::size_t call = mark; call < mark + 2; ++call) {
        EXPECT_EQ(Arg<Handle>(call, 0), connection);
        EXPECT_TRUE(Arg<Handle>(call, 2).IsNone());
        EXPECT_FALSE(Arg<hx::smart_ptr::Ptr<hx::UserToken>>(call, 4));
    }
    EXPECT_EQ(Arg<std::string>(mark, 1), "/home/ann/report.txt");
    EXPECT_EQ(Arg<std::string>(mark + 1, 1), "/home/ann/photos");
    // A refusal changes nothing and reports nothing.
    mFacade.Answer("FileServices_MountLocalFile", hx::zelto_InvalidHandle);
    files.MountFile("/nowhere");
    EXPECT_EQ(files.GetConnection(), connection);
}

}  // namespace
