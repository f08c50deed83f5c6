// A whole recording: the recorder over a sharing manager with two desktops,
// windows of bitmap and metafile contents, a pointer client moving the
// pointer, two users and a comment through the session-log proxy; recorded
// on the real clock at rate 10 with the player page, paused, resumed and
// stopped. The file is read by the SWF walker and yaswfp, its index by
// xmllint, the movie is played in the outside player, and the page is
// opened in a browser.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../service_layer/applicationsharing/WindowTestDomain.h"
#include "Command.h"
#include "RecordingIndex.h"
#include "SessionLoggingBase.h"
#include "SwfRecorder.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/WindowManager.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording EndToEndRoles;
typedef EndToEndRoles::Manager EndToEndManager;

bool EndToEndDraw(const hx::Emf&, hx::Bitmap& target, hx::Point size, const hx::RelativeRectRegion&, bool,
                  hx::configuration::PropertyStoreInterface*) {
    target.FillRect(hx::Rect(0, 0, size.x, size.y), hx::RGBQUAD(0x3366CC));
    return false;
}

void EndToEndWait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SessionRecordingEndToEnd : public ::testing::Test {
protected:
    SessionRecordingEndToEnd()
        : mManagerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(mSettings, 0xFFFFFFFF)),
          mManager(dynamic_cast<EndToEndManager&>(*mManagerPtr)),
          mServer(new service::remote_control::InputControlServer_unix),
          mClient(mServer) {
        mManager.PausePaint(true);
    }
    EndToEndManager::NodePtr Node(const hx::Rect& area, std::int32_t z) {
        EndToEndManager::NodePtr n(new EndToEndRoles::Node(&mManager));
        n->mProperties.mZValue = z;
        n->SetRegion(hx::Region(hx::Rect(0, 0, area.right - area.left, area.bottom - area.top)));
        n->Move(hx::Point(area.left, area.top));
        n->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return n;
    }
    // A window of bitmap content painted in one flat colour.
    void BitmapWindow(EndToEndManager::NodePtr& root, const hx::Rect& area, std::uint32_t colour) {
        EndToEndManager::NodePtr n = Node(area, 1);
        root->AddChild(n);
        hx::smart_ptr::Ptr<EndToEndRoles::BmpContent> c(new EndToEndRoles::BmpContent(&mManager));
        n->SetContent(c);
        const int w = area.right - area.left, h = area.bottom - area.top;
        hx::Bitmap picture(w, h, false, 0u);
        for (int i = 0; i < w * h; ++i) picture.GetPixels()[i] = colour;
        bmp_processing::LayeredBitmapEx reference(hx::Point(0, 0));
        bmp_processing::ClassifyTile classifier;
        classifier.AnalyzeRects(c->mDeltaBitmap, c->mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, w, h)), picture, reference, 0, nullptr);
        c->SendDeltaBitmap(c->mLayerBounds, false);
    }
    // A window of metafile content with one tile over it.
    void MetafileWindow(EndToEndManager::NodePtr& root, const hx::Rect& area) {
        EndToEndManager::NodePtr n = Node(area, 2);
        root->AddChild(n);
        hx::smart_ptr::Ptr<EndToEndRoles::EmfContent> c(new EndToEndRoles::EmfContent(&mManager));
        c->mDraw = &EndToEndDraw;
        n->SetContent(c);
        EmfTile tile;
        tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
        tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
        tile.mPicture = window_test::Picture("metafile");
        std::uint16_t id = 1;
        c->HandleRpcAddEmf(id, tile);
    }
    void MovePointer(int x, int y) {
        mClient.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbNone, hx::Point(x, y), InputEvents::PV_ARROW, true);
    }

    hx_test::TempDir mDir;
    hx::configuration::MapPropertyStore mSettings;
    WindowManager::ManagerPtr mManagerPtr;
    EndToEndManager& mManager;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mServer;
    ShowOwnMouseClient mClient;
};

zelto::UserInformation EndToEndUser(const std::string& name, std::uint32_t handle, std::int32_t number) {
    zelto::UserInformation user;
    user.mUserHandle = zelto::Handle(handle, 0);
    user.mUserName = name;
    user.mUserNumber = number;
    return user;
}

TEST_F(SessionRecordingEndToEnd, ARecordingPlaysAndItsPageOpens) {
    EndToEndManager::NodePtr one = Node(hx::Rect(0, 0, 640, 480), 0);
    EndToEndManager::NodePtr two = Node(hx::Rect(0, 0, 320, 240), 0);
    mManager.AddDesktop("one", one, 0, 0x00FF00);
    mManager.AddDesktop("two", two, 0, 0x0000FF);
    mManager.SelectDesktop("one");
    BitmapWindow(one, hx::Rect(10, 10, 74, 42), 0x3060A0);
    MetafileWindow(one, hx::Rect(100, 100, 164, 164));
    BitmapWindow(two, hx::Rect(0, 0, 32, 32), 0xA06030);

    const std::string player = mDir.file("rec/Utilities/velmora_session_player_8_01.swf");
    ASSERT_EQ(hx::io::CreatePath(mDir.file("rec/Utilities"), false), 0);
    hx_test::WriteFile(player, swf_test::ColourMovie(0x20C040, 64, 48));

    al::SessionLoggingProxy proxy;
    std::unique_ptr<al::SwfRecorder> recorder(new al::SwfRecorder(nullptr, mSettings));
    ASSERT_EQ(recorder->AddSourceConnector(proxy), hx::NoError);
    ASSERT_EQ(recorder->AddSourceConnector(&mClient, recorder->GetPointerServiceId()), hx::NoError);
    proxy.AddUserActivity(EndToEndUser("alice", 1, 1), 0, al::SessionLoggingBase::ENTERS_SESSION);
    proxy.AddSessionDescription("demo", "a <recorded> session", 0);

    const hx::io::Path folder(mDir.file("rec/demo"), false);
    ASSERT_EQ(recorder->StartRecording(folder, "demo", 10, 1, hx::io::Path(player, true), folder, mManager, 4, false),
              hx::NoError);
    EndToEndWait(300);
    MovePointer(50, 60);
    proxy.AddUserActivity(EndToEndUser("bob", 2, 2), 0, al::SessionLoggingBase::ENTERS_SESSION);
    proxy.AddUserActivity(EndToEndUser("bob", 2, 2), 0, al::SessionLoggingBase::START_SHOW);
    EndToEndWait(300);
    recorder->Pause(true);
    EndToEndWait(300);
    MovePointer(70, 80);
    mManager.SelectDesktop("two");
    recorder->Pause(false);
    EndToEndWait(400);
    ASSERT_EQ(recorder->StopRecording(), hx::NoError);
    recorder.reset();

    // The file, read by two independent readers.
    const std::string movie = mDir.file("rec/demo/demo.swf");
    EXPECT_NO_THROW(swf_test::Walk(movie));
    EXPECT_NO_THROW(swf_test::Crosscheck(movie));
    const std::string index = swf_test::ReadIndex(movie, mDir.file("index.xml"));
    EXPECT_EQ(hx_test::RunCommand("xmllint --noout " + hx_test::ShellQuote(mDir.file("index.xml")) + " 2>&1; echo $?"),
              "0\n");
    for (const std::string& piece :
         {std::string("<call ref=\"fr0\" foo=\"SetUserState\"><arg string=\"bob\"/>"),
          std::string("<call ref=\"fr0\" foo=\"SessionComment\"><arg string=\"a &lt;recorded&gt; session\"/>"),
          std::string("<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"50\"/><arg int=\"60\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"70\"/><arg int=\"80\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"AddDesktopFS\"><arg string=\"two\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"SelectDesktop\"><arg string=\"two\"/></call>"),
          std::string("<call ref=\"one\" foo=\"AddChildFS\">"), std::string("foo=\"AddContent\""),
          std::string("IsBeginPause=\"true\""), std::string("IsEndPause=\"true\"")})
        EXPECT_NE(index.find(piece), std::string::npos) << piece;

    // The movie plays with the test player embedded from Utilities.
    const swf_test::Played played = swf_test::Play({movie}, 64, 48);
    EXPECT_TRUE(played.ok) << played.output;

    // The page: the player link with the movie's variables; the links resolve.
    const std::string page = hx_test::ReadFile(mDir.file("rec/demo/demo.html"));
    EXPECT_NE(page.find("../Utilities/velmora_session_player_8_01.swf?g_movie=demo.swf&g_sound=demo.mp3"),
              std::string::npos);
    EXPECT_TRUE(hx_test::Exists(mDir.file("rec/demo/../Utilities/velmora_session_player_8_01.swf")));
    EXPECT_TRUE(hx_test::Exists(mDir.file("rec/demo/demo.swf")));
    const std::string opened = hx_test::RunCommand(
        "/usr/bin/python3 " + hx_test::ShellQuote(std::string(HX_SWF_TOOLS) + "/page_open.py") + " " +
        hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(mDir.path()) +
        " rec/demo/demo.html " + hx_test::ShellQuote(mDir.path()) + " --with-player 2>&1");
    EXPECT_NE(opened.find("request /rec/Utilities/velmora_session_player_8_01.swf?g_movie=demo.swf&g_sound=demo.mp3"),
              std::string::npos)
        << opened;
    EXPECT_EQ(opened.find("pageerror"), std::string::npos) << opened;
    EXPECT_NE(opened.find("centre 32 192 64"), std::string::npos) << opened;
}

}  // namespace
