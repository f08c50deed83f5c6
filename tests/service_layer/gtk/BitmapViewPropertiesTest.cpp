// The viewer-side desktop model: which bitmaps announce a replacement, the
// repaint and pointer events, the focus signal, destruction with listeners
// and slots still connected, an empty model, and a bitmap the model shows
// being changed and announced (read back with xwd in both drawing modes).

#include "ViewerTestSupport.h"  // first: it orders GoogleTest and gtkmm before Xlib

#include "applicationsharing/BitmapViewProperties.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../applicationsharing/GlxWindow.h"
#include "applicationsharing/GLBitmapTex.h"
#include "LogCapture.h"
#include "XServer.h"
#include "delegate/Signal.h"
#include "linux/SimpleViewer.h"

namespace {

using namespace viewer_test;
using service_layer::BitmapViewProperties;

// Records the model's emissions in order.
class Recorder : public hx::delegate::comfort::CallBack {
public:
    ~Recorder() { disconnect_all(); }
    void Listen(BitmapViewProperties& model) {
        model.mInvalidRegionEvent.connect(this, &Recorder::OnRegion);
        model.mReplaceBitmapEvent.connect(this, &Recorder::OnReplace);
        model.mBitmapChangedEvent.connect(this, &Recorder::OnChanged);
        model.mMouseShapeEvent.connect(this, &Recorder::OnShape);
    }
    void OnRegion(const Ptr<hx::Region>& region) {
        events.push_back("region");
        regions.push_back(region);
    }
    void OnReplace(const Ptr<hx::Bitmap>& bitmap) {
        events.push_back("replace");
        bitmaps.push_back(bitmap);
    }
    void OnChanged() { events.push_back("changed"); }
    void OnShape(InputEvents::MOUSE_SHAPE_NAME shape) { events.push_back("shape " + std::to_string(shape)); }
    // The events since the last call, separated by commas.
    std::string Take() {
        std::string text;
        for (const std::string& e : events) text += (text.empty() ? "" : ",") + e;
        events.clear();
        return text;
    }

    std::vector<std::string> events;
    std::vector<Ptr<hx::Region>> regions;
    std::vector<Ptr<hx::Bitmap>> bitmaps;
};

class BitmapViewPropertiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartViewerServices(); }
    void TearDown() override { WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode; }
};

Ptr<hx::Bitmap> Blank(int width, int height) { return Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false)); }

TEST_F(BitmapViewPropertiesTest, OnlyTheFirstBitmapOrAnotherSizeAnnouncesAReplacement) {
    struct Step {
        int width, height;
        bool announced;
    } steps[] = {
        {800, 600, false},  // the size the model was made with
        {1024, 768, true},  {1024, 768, false}, {768, 1024, true}, {0, 0, true},
        {0, 5, false},      // empty after empty
        {1, 1, true},
    };
    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(800, 600));
    EXPECT_EQ(model->mWindowContext->GetBitmap()->GetWidth(), 800);
    Recorder recorder;
    recorder.Listen(*model);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        const Ptr<hx::Bitmap> bitmap = Blank(s.width, s.height);
        model->SetBitmap(bitmap);
        EXPECT_EQ(model->mWindowContext->GetBitmap().get(), bitmap.get());  // shown in every case
        EXPECT_EQ(recorder.Take(), s.announced ? "replace,changed" : "");
        if (s.announced) {
            EXPECT_EQ(recorder.bitmaps.back().get(), bitmap.get());
        }
    }

    // A context that shows no bitmap yet: the first one is announced.
    const Ptr<BitmapViewProperties> bare(new BitmapViewProperties(Ptr<hx::Bitmap>()));
    recorder.Listen(*bare);
    bare->SetBitmap(Blank(800, 600));
    EXPECT_EQ(recorder.Take(), "replace,changed");
}

TEST_F(BitmapViewPropertiesTest, RegionsAndPointerChangesAreRepaintedThenAnnounced) {
    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(1024, 768));
    Recorder recorder;
    recorder.Listen(*model);

    const Ptr<hx::Region> region(new hx::Region(hx::Rect(10, 20, 30, 40)));
    model->InvalidBitmapRegion(region);
    EXPECT_EQ(recorder.Take(), "region");
    EXPECT_EQ(recorder.regions.back().get(), region.get());
    model->InvalidBitmap();
    EXPECT_EQ(recorder.Take(), "region");
    EXPECT_EQ(recorder.regions.back()->GetRgnBox(), hx::Rect(0, 0, 1024, 768));

    // The shape goes out only when the view reports a change.
    struct Case {
        int x, y, shape;
        const char* events;
    } cases[] = {
        {16383, 16383, InputEvents::PV_ARROW, "shape 0"},
        {16383, 16383, InputEvents::PV_ARROW, ""},
        {16383, 16383, InputEvents::PV_HAND, "shape 13"},
        {16383, 16383, InputEvents::PV_NONE, "shape 15"},
        {100, 100, 200, "shape 0"},  // a shape number beyond the named ones is the arrow
        {100, 100, 201, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " shape " << c.shape);
        model->PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(c.x, c.y),
                          static_cast<unsigned char>(c.shape), false);
        EXPECT_EQ(recorder.Take(), c.events);
    }
    EXPECT_EQ(model->mWindowContext->GetMousePos(), hx::Point(3, 2));

    // An empty model announces an empty region.
    const Ptr<BitmapViewProperties> empty(new BitmapViewProperties(0, 0));
    recorder.Listen(*empty);
    empty->InvalidBitmap();
    EXPECT_EQ(recorder.Take(), "region");
    EXPECT_TRUE(recorder.regions.back()->IsEmpty());
}

TEST_F(BitmapViewPropertiesTest, TheFocusSignalIsOneObjectThatNothingEmits) {
    BitmapViewProperties::FocusSignal& focus = BitmapViewProperties::GetFocusEvent();
    EXPECT_EQ(&focus, &BitmapViewProperties::GetFocusEvent());
    EXPECT_EQ(focus.GetNumberConnectedSlots(), 0);
}

// A sender whose signal the model listens to.
struct Sender {
    hx::delegate::signal0<> mAll;
    hx::delegate::signal1<Ptr<hx::Region>> mRegion;
};

TEST_F(BitmapViewPropertiesTest, DestroyingAModelWithListenersAndSlotsLeavesNothingBehind) {
    Sender sender;
    Recorder recorder;
    {
        const Ptr<BitmapViewProperties> model(new BitmapViewProperties(640, 480));
        recorder.Listen(*model);
        sender.mAll.connect(model.get(), &BitmapViewProperties::InvalidBitmap);
        sender.mRegion.connect(model.get(), &BitmapViewProperties::InvalidBitmapRegion);
        sender.mAll();
        EXPECT_EQ(recorder.Take(), "region");
        EXPECT_EQ(sender.mAll.GetNumberConnectedSlots(), 1);
    }
    // The model's own slots went with it; its listeners are free to go later.
    EXPECT_EQ(sender.mAll.GetNumberConnectedSlots(), 0);
    EXPECT_EQ(sender.mRegion.GetNumberConnectedSlots(), 0);
    sender.mAll();
    sender.mRegion(Ptr<hx::Region>(new hx::Region(hx::Rect(0, 0, 1, 1))));
    EXPECT_EQ(recorder.Take(), "");
}

const int kModes[] = {WindowContext_linux_gtk::kOpenGLMode, WindowContext_linux_gtk::kCairoMode};

// An empty model shown in a viewer: no textures, nothing drawn, no error;
// its first real bitmap is then drawn normally.
TEST_F(BitmapViewPropertiesTest, AnEmptyModelIsShownAsNothing) {
    hx_test::LogCapture log(hx::LogError);
    for (int mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        WindowContext_linux_gtk::PreferredMode = mode;
        const Ptr<BitmapViewProperties> model(new BitmapViewProperties(0, 0));
        gl::SimpleViewer viewer(model.get());
        ASSERT_TRUE(viewer.Create("empty", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 320, 240)));
        model->InvalidBitmap();
        Settle();
        const service_layer::GLBitmapTex* textures = model->mWindowContext->GetTextures();
        EXPECT_TRUE(textures == nullptr || textures->GetCount() == 0);
        const Ptr<hx::Bitmap> picture = Picture(200, 100, 5);
        model->SetBitmap(picture);
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *picture), 0);
        viewer.CloseAndDelete();
    }
    EXPECT_EQ(log.Find("LogError:"), -1) << log.Text();
}

// The model over a bitmap its producer keeps writing: each change announced
// through InvalidBitmapRegion is on screen pixel for pixel, and the partner's
// pointer sits at its place with the composition's pixels.
TEST_F(BitmapViewPropertiesTest, ABitmapChangedAndAnnouncedIsWhatTheViewerShows) {
    for (int mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        WindowContext_linux_gtk::PreferredMode = mode;
        const Ptr<hx::Bitmap> desktop = Picture(640, 480);
        const Ptr<BitmapViewProperties> model(new BitmapViewProperties(desktop));
        EXPECT_EQ(model->mWindowContext->GetBitmap().get(), desktop.get());
        gl::SimpleViewer viewer(model.get());
        ASSERT_TRUE(viewer.Create("desktop", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 700, 520)));
        model->InvalidBitmap();
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *desktop), 0);

        const hx::Rect changes[] = {hx::Rect(40, 30, 90, 60), hx::Rect(250, 200, 506, 456), hx::Rect(639, 479, 640, 480)};
        std::uint32_t colour = 0x00FF8000u;
        for (const hx::Rect& r : changes) {
            {
                hx::threading::Lock guard(*desktop);
                desktop->FillRect(r, colour += 0x00102030u);
            }
            model->InvalidBitmapRegion(Ptr<hx::Region>(new hx::Region(r)));
            EXPECT_EQ(XwdDifferences(*model->mWindowContext, *desktop), 0) << r;
        }

        model->PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(16383, 16383), InputEvents::PV_ARROW, false);
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *Composed(*desktop, hx::Point(319, 239)), 0.5), 0);
        model->PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(16383, 16383), InputEvents::PV_NONE, false);
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *desktop), 0);
        viewer.CloseAndDelete();
    }
}

}  // namespace
