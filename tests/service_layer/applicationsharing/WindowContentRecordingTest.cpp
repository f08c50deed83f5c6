// The recording layers of window contents: pictures classified from real
// pixels and sent as deltas, recorded frame by frame into a movie whose
// index is read back; AddContent placements, changed and covered tiles,
// key frames and the backlog of a content connected late; the recorded
// bitmaps decoded outside our code.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingIndex.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "Command.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"

namespace content_recording_test {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording AllRoles;
typedef AllRoles::Manager ContentSharer;
typedef AllRoles::BmpContent RecordedContent;
typedef hx::smart_ptr::Ptr<RecordedContent> RecordedContentPtr;
typedef std::vector<std::string> ContentCommands;
typedef hx::smart_ptr::Ptr<AllRoles::EmfContent> RecordedEmfPtr;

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

// The text with the regular-expression characters escaped (recording names are
// Base64 and may hold "+").
std::string RecordingRegexQuote(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The placed bitmaps of an AddContent command: "x,y" of each palette and
// DCT bitmap, shape names left out after checking their form.
struct ContentPlaced {
    std::vector<std::string> palette, dct;
    bool operator==(const ContentPlaced& o) const { return palette == o.palette && dct == o.dct; }
};
std::vector<std::string> SplitPlacements(const std::string& list) {
    std::vector<std::string> out;
    static const std::regex triple("(-?\\d+),(-?\\d+),(s[0-9a-f]+)(,|$)");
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
    // size: the movie's frame.
    explicit ContentScene(const hx::Point& size = hx::Point(1024, 768))
        : pointer(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          manager(dynamic_cast<ContentSharer&>(*pointer)),
          movie(dir, "recording.swf", size) {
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
    // A window at area holding a new metafile content.
    RecordedEmfPtr EmfWindow(const hx::Rect& area, std::int32_t z) {
        ContentSharer::NodePtr n = Node(area, z);
        root->AddChild(n);
        RecordedEmfPtr c(new AllRoles::EmfContent(&manager));
        n->SetContent(c);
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
            EXPECT_TRUE(std::regex_match(c, std::regex("<call ref=\"" + RecordingRegexQuote(flatName) +
                                                       "\" foo=\"AddContent\"><arg int=\"0\"/><arg int=\"0\"/>"
                                                       "<arg string=\"0,0,s[0-9a-f]+\"/><arg string=\"\"/></call>")))
                << c;
        }
        if (c.find("\"" + photo->GetRecordingName() + "\" foo=\"AddContent\"") != std::string::npos) {
            sawPhoto = true;
            EXPECT_TRUE(std::regex_match(c, std::regex(".*<arg string=\"\"/><arg string=\"0,0,s[0-9a-f]+\"/></call>"))) << c;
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

// A pattern drawn in place of a metafile: two-coloured 8-pixel checks on
// the left half (palette tiles) and a smooth gradient on the right half
// (true-colour tiles, recorded as DCT tiles).
bool RecordedPatternDraw(const hx::Emf&, hx::Bitmap& target, hx::Point size, const hx::RelativeRectRegion&, bool,
                         hx::configuration::PropertyStoreInterface*) {
    const int half = size.x / 2;
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            const std::uint32_t c =
                x < half ? ((x / 8 + y / 8) % 2 ? 0x204080u : 0xE0E0D0u)
                         : static_cast<std::uint32_t>(((x - half) * 5) << 16 | (y * 3) << 8 | 0x40);
            target.FillRect(hx::Rect(x, y, x + 1, y + 1), hx::RGBQUAD(c));
        }
    return false;
}

// The raw RGB bytes of picture, rows from the top.
std::string RecordedRgb(const hx::Bitmap& picture) {
    std::string out;
    const std::uint32_t* p = picture.GetPixels();
    for (int i = 0; i < picture.GetWidth() * picture.GetHeight(); ++i) {
        out += static_cast<char>(p[i] >> 16 & 255);
        out += static_cast<char>(p[i] >> 8 & 255);
        out += static_cast<char>(p[i] & 255);
    }
    return out;
}

// The union of the "x,y,w,h;..." placements the checker prints, in tiles.
hx::Region PlacedTiles(const std::string& list) {
    hx::Region tiles;
    static const std::regex one("(\\d+),(\\d+),(\\d+),(\\d+)");
    for (std::sregex_iterator it(list.begin(), list.end(), one), end; it != end; ++it) {
        const int x = std::stoi((*it)[1]) / 16, y = std::stoi((*it)[2]) / 16;
        tiles.AddRect(hx::Rect(x, y, x + std::stoi((*it)[3]) / 16, y + std::stoi((*it)[4]) / 16));
    }
    return tiles;
}

// Two windows, the metafile one covering part of the bitmap one: the key
// frame's bitmaps, decoded outside our code and placed by their AddContent,
// give back both contents' pixels, except the wholly covered tiles of the
// lower window, which are not written.
TEST(WindowContentRecording, TheRecordedBitmapsDecodeToTheContentsPixels) {
    ContentScene s;
    RecordedContentPtr lower = s.Window(hx::Rect(0, 0, 128, 96), 1);
    RecordedEmfPtr upper = s.EmfWindow(hx::Rect(64, 32, 160, 96), 2);
    upper->mDraw = &RecordedPatternDraw;
    std::uint16_t id = 1;
    EmfTile tile;
    tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
    tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
    tile.mPicture = hx::smart_ptr::MakePtr<hx::Emf>();
    upper->HandleRpcAddEmf(id, tile);

    // Text above, a photograph below.
    std::unique_ptr<hx::Bitmap> picture = ContentPicture(128, 96, true, 0x30);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool stroke = (x % 7 == 2 && y % 16 > 3 && y % 16 < 13) || (y % 16 == 8 && x % 16 < 9);
            picture->GetPixels()[y * 128 + x] = stroke ? (x / 16 % 2 ? 0x202020u : 0xA02020u) : 0xF0F0E8u;
        }
    // Captured pixels of the key colours arrive as their neighbour colour.
    std::unique_ptr<hx::Bitmap> expected(new hx::Bitmap(128, 96, false, 0u));
    for (int x = 0; x < 6; ++x) {
        picture->GetPixels()[2 * 128 + x] = 0xFF55FFu;
        picture->GetPixels()[3 * 128 + x] = 0xFF56FFu;
    }
    std::copy(picture->GetPixels(), picture->GetPixels() + 128 * 96, expected->GetPixels());
    for (int x = 0; x < 6; ++x) expected->GetPixels()[2 * 128 + x] = expected->GetPixels()[3 * 128 + x] = 0xFF57FFu;
    ContentScene::Paint(*lower, *picture, hx::Rect(0, 0, 128, 96));
    hx::Bitmap drawn(96, 64, false, 0u);
    RecordedPatternDraw(*tile.mPicture, drawn, hx::Point(96, 64), tile.mPlacement, false, nullptr);

    s.Start();
    s.movie.Frame();  // the key frame
    s.Stop();
    hx_test::WriteFile(s.dir.file("lower.rgb"), RecordedRgb(*expected));
    hx_test::WriteFile(s.dir.file("upper.rgb"), RecordedRgb(drawn));
    const std::string out = hx_test::CommandOutput(
        "/usr/bin/python3 " + hx_test::ShellQuote(swf_test::Tool("recorded_content_check.py")) + " " +
        hx_test::ShellQuote(s.movie.path) + " 1 " +
        hx_test::ShellQuote(lower->GetRecordingName() + "=" + s.dir.file("lower.rgb") + ":128:96") + " " +
        hx_test::ShellQuote(upper->GetRecordingName() + "=" + s.dir.file("upper.rgb") + ":96:64"));
    static const std::regex line("content (\\S+) placed=(\\S*) palette=(-?\\d+) jpeg=(-?\\d+) djpeg=(-?\\d+)");
    std::map<std::string, std::smatch> results;
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << out;
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const bool isLower = m[1].str() == lower->GetRecordingName();
        hx::Region expected(hx::Rect(0, 0, isLower ? 8 : 6, isLower ? 6 : 4));
        if (isLower) expected.AssignSubtract(hx::Region(hx::Rect(4, 2, 8, 6)));
        EXPECT_EQ(PlacedTiles(m[2].str()), expected) << l;
        EXPECT_EQ(std::stoi(m[3].str()), 0) << "palette pixels are exact: " << l;
        const int jpeg = std::stoi(m[4].str()), djpeg = std::stoi(m[5].str());
        EXPECT_GE(jpeg, 0) << "both kinds of tiles: " << l;
        EXPECT_LE(jpeg, djpeg + 1) << "Pillow within djpeg's tolerance: " << l;
        EXPECT_LE(djpeg, 48) << l;
    }
}

// The sharing store records its own content; a recording-only store that
// receives the same windows and deltas over the window channel records the
// same bitmaps: equal commands (names numbered) and equal content arrays.
TEST(WindowContentRecording, TheSharingAndTheRecordingOnlyStoreRecordAlike) {
    ContentScene s;
    hx::configuration::MapPropertyStore viewerSettings;
    WindowManager::ManagerPtr viewerPtr = WindowManager::CreateClient_w_Recording(viewerSettings, 0xFFFFFFFF);
    WindowTypeStore4Client_w_Recording::Manager& viewer =
        dynamic_cast<WindowTypeStore4Client_w_Recording::Manager&>(*viewerPtr);
    swf_test::ManualMovie viewerMovie(s.dir, "viewer.swf");
    s.manager.ConnectSink(s.manager.GetChannelId(), viewer);
    s.manager.ActivateVisualGrabbing(true, nullptr);
    // A desktop made while the viewer is connected, with one window.
    s.root = s.Node(hx::Rect(0, 0, 640, 480), 0);
    s.manager.AddDesktop("e", s.root, 0, 0);
    s.manager.SelectDesktop("e");
    RecordedContentPtr c = s.Window(hx::Rect(16, 32, 112, 96), 1);
    ContentScene::Paint(*c, *ContentPicture(96, 64, false, 0x3060A0), hx::Rect(0, 0, 96, 64));
    s.Start();
    ASSERT_EQ(viewerMovie.Start(), hx::NoError);
    ASSERT_EQ(viewer.StartRecording(viewerMovie.movie, "sw0"), hx::NoError);
    auto frame = [&] {
        s.movie.Frame();
        viewerMovie.Frame();
    };
    frame();  // the key frame
    // Text in the upper half, a photograph in the lower right.
    std::unique_ptr<hx::Bitmap> picture = ContentPicture(96, 64, true, 0x50);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) picture->GetPixels()[y * 96 + x] = (x % 5 == 1 || y % 8 == 3) ? 0x101010u : 0xF8F8F0u;
    ContentScene::Paint(*c, *picture, hx::Rect(0, 0, 96, 64));
    frame();
    ContentScene::Paint(*c, *ContentPicture(32, 16, false, 0x00A000), hx::Rect(0, 0, 32, 16));
    frame();
    EXPECT_EQ(viewer.StopRecording(), hx::NoError);
    const swf_test::FrameCommands shared = s.Stop();
    const swf_test::FrameCommands received = viewerMovie.Stop();
    ASSERT_EQ(shared.size(), received.size());
    std::map<std::string, int> sharedNames, receivedNames;
    int contents = 0;
    for (const auto& f : shared) {
        ASSERT_EQ(received.count(f.first), 1u) << "frame " << f.first;
        EXPECT_EQ(swf_test::NumberNames(f.second, sharedNames), swf_test::NumberNames(received.at(f.first), receivedNames))
            << "frame " << f.first;
        contents += static_cast<int>(AddContents(f.second, c->GetRecordingName()).size());
    }
    EXPECT_EQ(contents, 3);
    swf_test::Walk(s.movie.path, "--extract rec_player_RawBytes1 " + hx_test::ShellQuote(s.dir.file("shared")));
    swf_test::Walk(viewerMovie.path, "--extract rec_player_RawBytes1 " + hx_test::ShellQuote(s.dir.file("received")));
    const std::string sharedBytes = hx_test::ReadFile(s.dir.file("shared"));
    EXPECT_GT(sharedBytes.size(), 100u);
    EXPECT_TRUE(sharedBytes == hx_test::ReadFile(s.dir.file("received"))) << "the content arrays differ";
}

// A key frame of one uncovered window whose visible tiles form one
// rectangle: its content sub-movie, played alone in the outside player,
// shows the content's palette pixels where the window is.
TEST(WindowContentRecording, AKeyFramePlaysWithTheContentsPixels) {
    ContentScene s(hx::Point(64, 48));
    RecordedContentPtr c = s.Window(hx::Rect(0, 0, 64, 48), 1);
    std::unique_ptr<hx::Bitmap> picture = ContentPicture(64, 48, false, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture->GetPixels()[y * 64 + x] = (x % 7 == 2 && y % 16 > 3 && y % 16 < 13) || (y % 16 == 8 && x % 16 < 9)
                                                   ? (x / 16 % 2 ? 0x202020u : 0xA02020u)
                                                   : 0xF0F0E8u;
    ContentScene::Paint(*c, *picture, hx::Rect(0, 0, 64, 48));
    s.Start();
    s.movie.Frame();  // the key frame
    const swf_test::FrameCommands frames = s.Stop();
    const std::vector<ContentPlaced> placed = AddContents(frames.at(1), c->GetRecordingName());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].palette, (std::vector<std::string>{"0,0"}));
    EXPECT_TRUE(placed[0].dct.empty());
    swf_test::Walk(s.movie.path, "--extract rec_player_RawBytes1 " + hx_test::ShellQuote(s.dir.file("content")));
    // The first sub-movie (it ends where the next, empty one begins), its
    // FileLength set to its size so that it plays alone.
    std::string sub = hx_test::ReadFile(s.dir.file("content"));
    ASSERT_EQ(sub.substr(0, 3), "FWS");
    sub = sub.substr(0, sub.find("FWS", 3));
    const std::uint32_t length = static_cast<std::uint32_t>(sub.size());
    for (int i = 0; i < 4; ++i) sub[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    hx_test::WriteFile(s.dir.file("sub.swf"), sub);
    swf_test::Walk(s.dir.file("sub.swf"));
    // A movie of one colour first: the browser's first movie may settle
    // before the player has drawn anything.
    hx_test::WriteFile(s.dir.file("first.swf"), swf_test::ColourMovie(0x30A050, 64, 48));
    const swf_test::Played played = swf_test::Play({s.dir.file("first.swf"), s.dir.file("sub.swf")}, 64, 48);
    ASSERT_TRUE(played.ok) << played.output;
    const std::string& rgb = played.rgb.at(1);
    ASSERT_EQ(rgb.size(), 64u * 48 * 3);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 3;
            const std::uint32_t got = static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[at])) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[at + 1])) << 8 |
                                      static_cast<unsigned char>(rgb[at + 2]);
            if (got != picture->GetPixels()[y * 64 + x] && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace content_recording_test
