// The recording layer of bitmap contents: pictures classified from real
// pixels and sent as deltas, recorded frame by frame into a movie whose
// index is read back; AddContent placements, changed and covered tiles,
// key frames and the backlog of a content connected late.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "RecordingIndex.h"
#include "TempDir.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording AllRoles;
typedef AllRoles::Manager ContentSharer;
typedef AllRoles::BmpContent RecordedContent;
typedef hx::smart_ptr::Ptr<RecordedContent> RecordedContentPtr;
typedef std::vector<std::string> ContentCommands;

// A picture of w x h pixels: flat colour (palette tiles) or a smooth
// gradient as in a photograph (true-colour tiles, sent as DCT tiles).
std::unique_ptr<hx::Bitmap> ContentPicture(int w, int h, bool photo, std::uint32_t colour) {
    std::unique_ptr<hx::Bitmap> picture(new hx::Bitmap(w, h, false, 0u));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture->GetPixels()[y * w + x] =
                photo ? (static_cast<std::uint32_t>(x * 255 / w) << 16 | static_cast<std::uint32_t>(y * 255 / h) << 8 |
                         (colour & 0xFF))
                      : colour;
    return picture;
}

// The placed bitmaps of an AddContent command: "x,y" of each palette and
// DCT bitmap, shape names left out after checking their form.
struct ContentPlaced {
    std::vector<std::string> palette, dct;
    bool operator==(const ContentPlaced& o) const { return palette == o.palette && dct == o.dct; }
};
std::vector<std::string> SplitPlacements(const std::string& list) {
    std::vector<std::string> out;
    static const std::regex triple("(-?\\d+),(-?\\d+),(s\\d+)(,|$)");
    for (std::sregex_iterator it(list.begin(), list.end(), triple), end; it != end; ++it)
        out.push_back((*it)[1].str() + "," + (*it)[2].str());
    return out;
}
std::vector<ContentPlaced> AddContents(const ContentCommands& commands, const std::string& ref) {
    static const std::regex add("<call ref=\"([^\"]*)\" foo=\"AddContent\"><arg int=\"0\"/><arg int=\"0\"/>"
                                "<arg string=\"([^\"]*)\"/><arg string=\"([^\"]*)\"/></call>");
    std::vector<ContentPlaced> out;
    for (const std::string& c : commands) {
        std::smatch m;
        if (!std::regex_match(c, m, add) || m[1].str() != ref) continue;
        out.push_back(ContentPlaced{SplitPlacements(m[2].str()), SplitPlacements(m[3].str())});
    }
    return out;
}

// A sharing manager recording into a movie whose frames the test closes:
// desktop "d" (640 x 480) with windows of bitmap contents.
class ContentScene {
public:
    ContentScene()
        : pointer(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          manager(dynamic_cast<ContentSharer&>(*pointer)),
          movie(dir) {
        manager.PausePaint(true);
        root = Node(hx::Rect(0, 0, 640, 480), 0);
        manager.AddDesktop("d", root, 0, 0);
        manager.SelectDesktop("d");
    }
    ~ContentScene() {
        if (!manager.IsRecordingStopped()) manager.StopRecording();
    }
    ContentSharer::NodePtr Node(const hx::Rect& area, std::int32_t z) {
        ContentSharer::NodePtr n(new AllRoles::Node(&manager));
        n->mProperties.mZValue = z;
        n->SetRegion(hx::Region(hx::Rect(0, 0, area.right - area.left, area.bottom - area.top)));
        n->Move(hx::Point(area.left, area.top));
        n->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return n;
    }
    // A window at area holding a new content.
    RecordedContentPtr Window(const hx::Rect& area, std::int32_t z, ContentSharer::NodePtr* node = nullptr) {
        ContentSharer::NodePtr n = Node(area, z);
        root->AddChild(n);
        RecordedContentPtr c(new RecordedContent(&manager));
        n->SetContent(c);
        if (node) *node = n;
        return c;
    }
    // Classifies the pixels of picture inside area (content pixels) into a
    // delta and sends it.
    static void Paint(RecordedContent& c, const hx::Bitmap& picture, const hx::Rect& area) {
        bmp_processing::LayeredBitmapEx reference(hx::Point(0, 0));
        bmp_processing::ClassifyTile classifier;
        classifier.AnalyzeRects(c.mDeltaBitmap, c.mLayerBounds, nullptr, hx::Point(), hx::Point(), hx::Region(area),
                                picture, reference, 0, nullptr);
        c.SendDeltaBitmap(c.mLayerBounds, false);
    }
    void Start() {
        ASSERT_EQ(movie.Start(), hx::NoError);
        ASSERT_EQ(manager.StartRecording(movie.movie, "sw0"), hx::NoError);
    }
    swf_test::FrameCommands Stop() {
        EXPECT_EQ(manager.StopRecording(), hx::NoError);
        return movie.Stop();
    }

    hx_test::TempDir dir;
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr pointer;
    ContentSharer& manager;
    swf_test::ManualMovie movie;
    ContentSharer::NodePtr root;
};

ContentCommands FrameOf(const swf_test::FrameCommands& frames, int n) {
    const auto found = frames.find(n);
    return found == frames.end() ? ContentCommands() : found->second;
}

TEST(WindowBmpContentRecording, AddContentTexts) {
    ContentScene s;
    RecordedContentPtr flat = s.Window(hx::Rect(0, 0, 32, 16), 1);
    RecordedContentPtr photo = s.Window(hx::Rect(100, 100, 164, 132), 2);
    ContentScene::Paint(*flat, *ContentPicture(32, 16, false, 0x3060A0), hx::Rect(0, 0, 32, 16));
    ContentScene::Paint(*photo, *ContentPicture(64, 32, true, 7), hx::Rect(0, 0, 64, 32));
    s.Start();
    s.movie.Frame();  // the key frame
    const ContentCommands key = FrameOf(s.Stop(), 1);
    const std::string flatName = flat->GetRecordingName();
    std::smatch m;
    bool sawFlat = false, sawPhoto = false;
    for (const std::string& c : key) {
        if (c.find("\"" + flatName + "\" foo=\"AddContent\"") != std::string::npos) {
            sawFlat = true;
            EXPECT_TRUE(std::regex_match(c, std::regex("<call ref=\"" + flatName +
                                                       "\" foo=\"AddContent\"><arg int=\"0\"/><arg int=\"0\"/>"
                                                       "<arg string=\"0,0,s\\d+\"/><arg string=\"\"/></call>")))
                << c;
        }
        if (c.find("\"" + photo->GetRecordingName() + "\" foo=\"AddContent\"") != std::string::npos) {
            sawPhoto = true;
            EXPECT_TRUE(std::regex_match(c, std::regex(".*<arg string=\"\"/><arg string=\"0,0,s\\d+\"/></call>"))) << c;
        }
    }
    EXPECT_TRUE(sawFlat);
    EXPECT_TRUE(sawPhoto);
}

// Frames of one content: each step changes something, then the frame
// closed after it must place the listed bitmaps.
TEST(WindowBmpContentRecording, Frames) {
    struct Step {
        const char* what;
        std::function<void(ContentScene&, RecordedContent&, ContentSharer::NodePtr&, ContentSharer::NodePtr&)> change;
        std::vector<ContentPlaced> expected;
        bool key;
    };
    auto paint = [](int x, int y, int w, int h, std::uint32_t colour) {
        return [=](ContentScene&, RecordedContent& c, ContentSharer::NodePtr&, ContentSharer::NodePtr&) {
            ContentScene::Paint(c, *ContentPicture(x + w, y + h, false, colour), hx::Rect(x, y, x + w, y + h));
        };
    };
    const std::vector<Step> steps = {
        {"two deltas before one frame: one bitmap per rectangle", [&](ContentScene& s, RecordedContent& c, ContentSharer::NodePtr& n,
                                                                       ContentSharer::NodePtr& b) {
             paint(0, 0, 32, 16, 0x102030)(s, c, n, b);
             paint(0, 0, 32, 16, 0x405060)(s, c, n, b);
         },
         {ContentPlaced{{"0,0"}, {}}}, false},
        {"nothing changed: nothing written", [](ContentScene&, RecordedContent&, ContentSharer::NodePtr&, ContentSharer::NodePtr&) {}, {}, false},
        {"a key frame writes every visible tile", [](ContentScene&, RecordedContent&, ContentSharer::NodePtr&, ContentSharer::NodePtr&) {},
         {ContentPlaced{{"0,0"}, {}}}, true},
        {"a tile changed while covered is not written",
         [&](ContentScene& s, RecordedContent& c, ContentSharer::NodePtr& n, ContentSharer::NodePtr& cover) {
             cover = s.Node(hx::Rect(16, 0, 48, 32), 9);
             s.root->AddChild(cover);
             paint(16, 0, 16, 16, 0x778899)(s, c, n, cover);
         },
         {}, false},
        {"the tile is written once uncovered; its unchanged neighbour is not",
         [](ContentScene&, RecordedContent&, ContentSharer::NodePtr&, ContentSharer::NodePtr& cover) { cover->Move(hx::Point(300, 300)); },
         {ContentPlaced{{"16,0"}, {}}}, false},
        {"a partly covered tile is written, a wholly covered one is not",
         [&](ContentScene& s, RecordedContent& c, ContentSharer::NodePtr& n, ContentSharer::NodePtr& cover) {
             cover->Move(hx::Point(8, 0));
             paint(0, 0, 16, 16, 0xABCDEF)(s, c, n, cover);
         },
         {ContentPlaced{{"0,0"}, {}}}, false},
    };
    ContentScene s;
    ContentSharer::NodePtr node, cover;
    RecordedContentPtr c = s.Window(hx::Rect(0, 0, 32, 16), 1, &node);
    s.Start();
    s.movie.Frame();  // 1: the key frame of an empty content
    for (const Step& step : steps) {
        step.change(s, *c, node, cover);
        if (step.key)
            s.movie.KeyFrame();
        else
            s.movie.Frame();
    }
    const swf_test::FrameCommands frames = s.Stop();
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(AddContents(FrameOf(frames, static_cast<int>(i) + 2), c->GetRecordingName()), steps[i].expected)
            << steps[i].what;
}

TEST(WindowBmpContentRecording, WithoutAMovieTheBacklogWaits) {
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr pointer = WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    ContentSharer& manager = dynamic_cast<ContentSharer&>(*pointer);
    RecordedContentPtr c(new RecordedContent(&manager));
    ContentScene::Paint(*c, *ContentPicture(48, 16, false, 0x223344), hx::Rect(0, 0, 48, 16));
    EXPECT_EQ(c->RecordFrame(false), hx::hx_CouldNotOpenFile);
    EXPECT_EQ(c->mPendingRegion, hx::Region(hx::Rect(0, 0, 3, 1)));
    EXPECT_TRUE(c->mChangedTiles.Get(2, 0));

    hx_test::TempDir dir;
    swf_test::ManualMovie movie(dir);
    ASSERT_EQ(movie.Start(), hx::NoError);
    ExportInterface::ChangeCollector collector;
    hx::threading::SaveCounterBase<long> saves;
    ExportInterface parent(&collector, &saves, 0);
    c->ConnectRecordingEvents(parent, movie.movie.get());
    hx::Region covered;
    const hx::Region window(hx::Rect(0, 0, 48, 16));
    c->UpdateRecordingRegion(hx::Point(0, 0), window, covered, hx::Region(hx::Rect(0, 0, 640, 480)), 0,
                             hx::ColorFilter(), true);
    EXPECT_EQ(covered, window) << "an opaque shown content covers its largest rectangle";
    {
        hx::threading::Lock guard(movie.movie->GetLock());
        EXPECT_EQ(c->RecordFrame(false), hx::NoError);
    }
    movie.Frame();
    EXPECT_TRUE(c->mPendingRegion.IsEmpty());
    EXPECT_EQ(AddContents(FrameOf(movie.Stop(), 1), c->GetRecordingName()), (std::vector<ContentPlaced>{ContentPlaced{{"0,0"}, {}}}));

    // A translucent filter leaves the covered region as it was.
    hx::Region untouched;
    c->UpdateRecordingRegion(hx::Point(0, 0), window, untouched, hx::Region(hx::Rect(0, 0, 640, 480)), 0,
                             hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 10, 1.0f), true);
    EXPECT_TRUE(untouched.IsEmpty());
}

TEST(WindowBmpContentRecording, ALargerDeltaGrowsTheChangedTiles) {
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr pointer = WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    ContentSharer& manager = dynamic_cast<ContentSharer&>(*pointer);
    RecordedContentPtr c(new RecordedContent(&manager));
    ContentScene::Paint(*c, *ContentPicture(16, 16, false, 0x111111), hx::Rect(0, 0, 16, 16));
    ASSERT_LT(c->mChangedTiles.Width(), 4);
    ContentScene::Paint(*c, *ContentPicture(64, 48, false, 0x222222), hx::Rect(48, 32, 64, 48));
    EXPECT_GE(c->mChangedTiles.Width(), 4);
    EXPECT_GE(c->mChangedTiles.Height(), 3);
    int count = 0;
    c->mChangedTiles.GetRgnBox(count);
    EXPECT_EQ(count, 2) << "the old bit and the new one; the rest stays clear";
    EXPECT_TRUE(c->mChangedTiles.Get(3, 2));
}

}  // namespace
