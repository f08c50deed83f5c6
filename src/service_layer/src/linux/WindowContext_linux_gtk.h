#pragma once
// The GTK 2 view of one desktop model's bitmap inside a viewer window. Once
// connected to a container it puts a scrolled drawing area there and draws
// the bitmap in the mode chosen once per process: OpenGL (a gtkglext area
// over a grid of 256 x 256 textures) or Cairo (a plain area and an image
// surface straight over the bitmap's pixels). The frame is shown 1:1 with
// scroll bars or zoomed to the window with its aspect kept, with the
// partner's pointer on top. All drawing runs on the GTK thread: repaints
// asked for elsewhere are posted there, the expose handler runs there. An
// OpenGL view draws nothing before its area's first expose, which draws the
// whole frame once the area has its size.
//
// Locks: the GTK lock before the model lock (the lock given at
// construction), then the bitmap's own lock; the OpenGL lock only on the
// GTK thread, after the model lock.

#include <atomic>
#include <cstdint>

#include <cairomm/refptr.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>

#include "applicationsharing/WindowContext.h"
#include "handles/Handle.h"
#include "delegate/SignalObserver.h"
#include "graphic/Point2.h"
#include "remote_control/InputEvents.h"
#include "threading/Events.h"

typedef struct _GdkEventExpose GdkEventExpose;

namespace Gtk {
class Container;
class DrawingArea;
class ScrolledWindow;
class Widget;
}  // namespace Gtk

namespace Cairo {
class Context;
class ImageSurface;
}  // namespace Cairo

namespace hx {
namespace configuration {
class PropertyStoreInterface;
}
}  // namespace hx

namespace service_layer {

class GLBitmapTex;

class WindowContext_linux_gtk : public WindowContext, public hx::delegate::comfort::CallBack {
public:
    // Drawing modes.
    enum { kOpenGLMode = 0, kCairoMode = 1 };

    // The mode of every context built from now on; kOpenGLMode at start.
    static int PreferredMode;
    // Sets PreferredMode from the text setting "WindowContextMode" of store:
    // "OpenGLMode" gives 0, "CairoMode" 1; any other value or none leaves it.
    static void ReadPreferredMode(const hx::configuration::PropertyStoreInterface& store);

    // A view of bitmap guarded by lock (the model's); creates no widget.
    WindowContext_linux_gtk(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, hx::threading::Lockable* lock);
    // Disconnects the view (in both modes), waits for repaints still posted,
    // then releases the surfaces. Not while holding the GTK lock off the GTK thread.
    ~WindowContext_linux_gtk() override;

    // Remote pointer at point (units of 1/32767 of the bitmap) with shape;
    // true when it moved or changed, and the old place is then repainted.
    // The handle, the modifiers and the flag are not used. Caller holds the lock.
    virtual bool PaintMouse(zelto::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point point,
                            unsigned char shape, bool flag);
    // Posts a repaint of region to the GTK thread; nothing while not connected.
    void Repaint(hx::smart_ptr::Ptr<hx::Region> region) override;
    // Shows bitmap instead (never null) and repaints it whole; the Cairo
    // surface is rebuilt over it before that repaint can run.
    void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) override;
    // 0: the OpenGL paths make their context current themselves.
    int MakeCurrent() override { return 0; }
    // Nothing: the OpenGL paths swap through the drawable themselves.
    void SwapBuffers() override {}
    // Repaints (0, 0, width, height) of the bitmap.
    virtual void Repaint();

    // Builds the view in container (a shown top-level window); in OpenGL mode
    // returns once the view exists or its creation failed and was logged.
    void ConnectView(Gtk::Container* container);
    // Deletes the view's widgets; nothing when not connected.
    void DisconnectView();
    // The drawing area of the mode (null while not connected); the viewer
    // window connects its mouse and key handlers to it.
    Gtk::Widget* GetDrawingWidget() const;

    // Zoom to the window (true) or 1:1 with scroll bars; repaints all.
    void SetZoom(bool zoom);
    // View to bitmap: zoomed p / scale, else p plus the scroll positions.
    hx::Point2<float> ProjectToLocal(hx::Point2<float> p) const;
    // Bitmap to view: zoomed p * scale, else p minus the scroll positions.
    hx::Point2<float> ProjectToGlobal(hx::Point2<float> p) const;
    // Drawing-area point to bitmap: zoomed p / scale, else p itself.
    hx::Point2<float> ProjectToLocalFromView(hx::Point2<float> p) const;

    // The view pixels (top-left origin) that box of the bitmap covers when
    // drawn at scale, grown by what the filter reaches beyond a texel's own
    // place and clipped to width x height; empty when nothing is left.
    static hx::Rect ViewBox(const hx::Rect& box, double scale, int width, int height);

    // Zoomed geometry of a bw x bh bitmap in a viewWidth x viewHeight area:
    // the document extent shown across and down and the scale; false (and
    // nothing stored) when any of the four sizes is not positive.
    static bool ZoomGeometry(int bw, int bh, int viewWidth, int viewHeight, float& extentWidth,
                             float& extentHeight, float& scale);

    int GetMode() const { return mMode; }
    bool IsConnected() const { return mContainer.load() != nullptr; }
    float GetScale() const { return mScale; }
    float GetExtentWidth() const { return mExtentWidth; }
    float GetExtentHeight() const { return mExtentHeight; }
    hx::Point GetMousePos() const { return mMousePos; }
    bool IsMouseVisible() const { return mMouseVisible; }

    // The GTK-thread work: drawing a region, creating and destroying the
    // OpenGL view, the expose handler and the geometry step.
    void RepaintUsingCairoExec(hx::smart_ptr::Ptr<hx::Region> region);
    void RepaintUsingOpenGLExec(hx::smart_ptr::Ptr<hx::Region> region);
    void CreateOpenGLContextExec();
    void DestroyOpenGLContextExec();
    bool OnExpose(GdkEventExpose* event);
    // Cairo mode: draws region of the bitmap and then the pointer with cr,
    // whose matrix is already set; under the lock and the bitmap's lock.
    void DrawCairoFrame(const Cairo::RefPtr<Cairo::Context>& cr, const hx::Region& region);
    // Recomputes the geometry and applies it to the projection or the Cairo
    // matrix; false when a size is empty and nothing may be drawn.
    bool CheckSize();
    // Rebuilds mImageSurface over the bitmap's pixels, under the lock.
    void ReinitializeImageSurface();

private:
    // The whole bitmap as a region; empty when a side is not positive.
    hx::smart_ptr::Ptr<hx::Region> wholeBitmap() const;
    // The mode's drawing area.
    Gtk::DrawingArea* area() const;
    // Loads the pointer picture for the current shape into the mode's form.
    void buildMousePicture();
    // The size drawing asks for, for a bitmap of that size at the zoom.
    void requestAreaSize(Gtk::DrawingArea& drawing, int bitmapWidth, int bitmapHeight) const;
    // Sizes drawing for the bitmap and zoom as CheckSize does, puts it into a
    // new mScrolledWindow, that into the container, and shows both.
    void placeArea(Gtk::DrawingArea& drawing);
    void connectCairo();
    void disconnectCairo();

    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mCreateEvent;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mRepaintEvent;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mDestroyEvent;
    std::atomic<Gtk::Container*> mContainer;
    Gtk::ScrolledWindow* mScrolledWindow;
    Gtk::DrawingArea* mGLArea;
    Gtk::DrawingArea* mCairoArea;
    Cairo::RefPtr<Cairo::Context> mCairoContext;
    Cairo::RefPtr<Cairo::ImageSurface> mImageSurface;
    const int mMode;
    bool mZoom;
    int mViewWidth;
    int mViewHeight;
    float mExtentWidth;
    float mExtentHeight;
    float mScale;
    bool mSizeChanged;
    bool mMouseVisible;
    hx::Point mMousePos;
    unsigned char mMouseShape;
    hx::Point mMouseOffset;
    int mMouseSize[2];
    std::unique_ptr<GLBitmapTex> mMouseTextures;
    Cairo::RefPtr<Cairo::ImageSurface> mMouseSurface;

    // The pointer picture converted to opacity alpha, kept for the surface
    // or the texture grid built over it.
    hx::smart_ptr::Ptr<hx::Bitmap> mMousePicture;
    // The pixels the image surface was built over.
    const std::uint32_t* mSurfacePixels;
    sigc::connection mExposeConnection;

    // What the OpenGL view's back buffer holds. A frame at a new geometry is
    // drawn whole and swapped. The driver may take up a new area size only at
    // a swap (Mesa's software rasteriser does): a frame drawn before it would
    // go into buffers of the old size, wrong until the next frame, which a
    // still picture never brings. So a frame at a new area size is preceded
    // by a swap of its own. Once a whole frame has then been drawn for that
    // size and shown by a sub-buffer copy, the back buffer holds the frame: a
    // repaint draws only the box it touches (with the pointer's place) and
    // copies that box alone to the window. Without the copy extension every
    // frame is drawn whole and swapped.
    struct FrameGeometry {
        int areaWidth = 0;
        int areaHeight = 0;
        int viewWidth = 0;
        int viewHeight = 0;
        float scale = 0;
        float extentWidth = 0;
        float extentHeight = 0;
        bool operator==(const FrameGeometry& o) const;
    };
    FrameGeometry mSwappedGeometry;
    bool mFrameComplete;
    // Whether the OpenGL area has had its first expose; repaints before it
    // draw nothing.
    bool mExposed;
    // The area size at the last swap (0 x 0 before the first).
    int mBufferWidth;
    int mBufferHeight;
    // The bitmap pixels a repaint of region redraws: its box and the
    // pointer's place (where the pointer is drawn anew); empty when neither.
    hx::Rect repaintBox(const hx::Region& region) const;
};

}  // namespace service_layer
