#include "linux/WindowContext_linux_gtk.h"

#include <GL/gl.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gdk/gdk.h>
#include <gdkmm/gl/config.h>
#include <gdkmm/gl/context.h>
#include <gdkmm/gl/drawable.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/container.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gl/widget.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>
// GLX brings Xlib, whose macros may only follow the gtkmm headers.
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FullLog.h"
#include "applicationsharing/GLBitmapTex.h"
#include "configuration/PropertyStore.h"
#include "linux/GTKMessageLoop.h"
#include "unix/MouseCursorBitmap_unix.h"

namespace service_layer {

int WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode;

namespace {

typedef long double Extended;

// Events the drawing areas ask for: pointer motion, button press and release
// (and exposure for the plain area).
const Gdk::EventMask kInputEvents = Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK;

// Positions further out than this are clamped before they become ints; a
// peer's pointer report cannot overflow the arithmetic of the pointer place.
const Extended kFarthest = 1 << 24;

// The bitmap's width and height, both 0 when either is not positive.
void BitmapSize(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, int& width, int& height) {
    width = bitmap ? bitmap->GetWidth() : 0;
    height = bitmap ? bitmap->GetHeight() : 0;
    if (width <= 0 || height <= 0) width = height = 0;
}

// The view pixels that a side of size bitmap pixels touches at scale.
int ShownExtent(int size, double scale) {
    if (size <= 0 || !(scale > 0)) return 0;
    return static_cast<int>(std::ceil(static_cast<Extended>(size) * scale));
}

// One coordinate of a normalised pointer position (0 to 32767 spans size),
// truncated toward zero.
int Denormalise(int size, std::int32_t units) {
    Extended v = static_cast<Extended>(size) * units / static_cast<Extended>(32767.0f);
    v = std::max(-kFarthest, std::min(kFarthest, v));
    return static_cast<int>(v);
}

// An OpenGL area's context made current for a scope (gl_begin to gl_end),
// under the process-wide OpenGL lock. That lock comes after the GTK lock
// and before the view's own lock (WindowContext::mLock); work on the GTK
// thread that repaints under the view's lock takes it after that lock, which
// cannot deadlock, since only the GTK thread takes it (GTKGLLock).
class GLScope {
public:
    explicit GLScope(Gtk::DrawingArea& area) : mDrawable(Gtk::GL::widget_get_gl_drawable(area)) {
        const Glib::RefPtr<Gdk::GL::Context> context = Gtk::GL::widget_get_gl_context(area);
        mBegan = context && mDrawable && mDrawable->gl_begin(context);
    }
    ~GLScope() {
        if (mBegan) mDrawable->gl_end();
    }
    GLScope(const GLScope&) = delete;
    GLScope& operator=(const GLScope&) = delete;

    // Whether the context is current.
    bool Began() const { return mBegan; }
    void SwapBuffers() { mDrawable->swap_buffers(); }

private:
    GTKGLLock mGLLock;
    Glib::RefPtr<Gdk::GL::Drawable> mDrawable;
    bool mBegan;
};

typedef void (*CopySubBufferFn)(Display*, GLXDrawable, int, int, int, int);

// glXCopySubBufferMESA when the current context's display offers it, else
// null. Looked up once: the process has one display for its views.
CopySubBufferFn CopySubBuffer() {
    static const CopySubBufferFn copy = []() -> CopySubBufferFn {
        Display* display = glXGetCurrentDisplay();
        if (!display) return nullptr;
        const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
        if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return nullptr;
        return reinterpret_cast<CopySubBufferFn>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }();
    return copy;
}

}  // namespace

bool WindowContext_linux_gtk::FrameGeometry::operator==(const FrameGeometry& o) const {
    return areaWidth == o.areaWidth && areaHeight == o.areaHeight && viewWidth == o.viewWidth &&
           viewHeight == o.viewHeight && scale == o.scale && extentWidth == o.extentWidth &&
           extentHeight == o.extentHeight;
}

void WindowContext_linux_gtk::ReadPreferredMode(const hx::configuration::PropertyStoreInterface& store) {
    std::string value;
    if (!store.GetPropertyAsString("WindowContextMode", value, true)) return;
    if (value == "OpenGLMode") {
        PreferredMode = kOpenGLMode;
    } else if (value == "CairoMode") {
        PreferredMode = kCairoMode;
    }
}

WindowContext_linux_gtk::WindowContext_linux_gtk(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap,
                                                 hx::threading::Lockable* lock)
    : WindowContext(bitmap, lock),
      mCreateEvent(new hx::threading::CountableEvent),
      mRepaintEvent(new hx::threading::CountableEvent),
      mDestroyEvent(new hx::threading::CountableEvent),
      mContainer(nullptr),
      mScrolledWindow(nullptr),
      mGLArea(nullptr),
      mCairoArea(nullptr),
      mMode(PreferredMode),
      mZoom(false),
      mViewWidth(0),
      mViewHeight(0),
      mExtentWidth(0),
      mExtentHeight(0),
      mScale(1),
      mSizeChanged(true),
      mMouseVisible(false),
      mMouseShape(InputEvents::PV_NONE),
      mMouseSize{0, 0},
      mSurfacePixels(nullptr),
      mFrameComplete(false),
      mExposed(false),
      mBufferWidth(0),
      mBufferHeight(0) {}

WindowContext_linux_gtk::~WindowContext_linux_gtk() {
    disconnect_all();
    // Both modes: an expose handler left connected would reach a dead context.
    DisconnectView();
    // Repaints already posted hold this object's address: let them run (they
    // find no view and return) before it goes.
    GTKMessageLoop* loop = GTKMessageLoop::GetSingletonPtr();
    if (loop && loop->IsCurrentThread()) {
        loop->ExecuteFuncQueue();
    } else {
        GTKMessageLoop::WaitForPosted(mRepaintEvent);
    }
    mMouseTextures.reset();
    mMouseSurface.clear();
    mImageSurface.clear();
    mCairoContext.clear();
}

hx::smart_ptr::Ptr<hx::Region> WindowContext_linux_gtk::wholeBitmap() const {
    hx::threading::Lock guard(WindowContext::mLock);
    int width;
    int height;
    BitmapSize(mBitmap, width, height);
    return hx::smart_ptr::Ptr<hx::Region>(new hx::Region(hx::Rect(0, 0, width, height)));
}

Gtk::DrawingArea* WindowContext_linux_gtk::area() const { return mMode == kCairoMode ? mCairoArea : mGLArea; }

Gtk::Widget* WindowContext_linux_gtk::GetDrawingWidget() const { return area(); }

void WindowContext_linux_gtk::Repaint(hx::smart_ptr::Ptr<hx::Region> region) {
    if (!IsConnected()) return;
    GTKMessageLoop* loop = GTKMessageLoop::GetDynamicSingletonPtr();
    if (mMode == kCairoMode) {
        loop->Execute(this, &WindowContext_linux_gtk::RepaintUsingCairoExec, region, mRepaintEvent);
    } else {
        loop->Execute(this, &WindowContext_linux_gtk::RepaintUsingOpenGLExec, region, mRepaintEvent);
    }
}

void WindowContext_linux_gtk::Repaint() { Repaint(wholeBitmap()); }

void WindowContext_linux_gtk::SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) {
    hx::threading::Lock guard(WindowContext::mLock);
    mBitmap = bitmap;
    mTexturesDirty = true;
    mSizeChanged = true;
    // Before the repaint: on the GTK thread it runs at once, and the old
    // surface points into the bitmap just released.
    if (mMode == kCairoMode) ReinitializeImageSurface();
    Repaint(wholeBitmap());
}

void WindowContext_linux_gtk::ReinitializeImageSurface() {
    hx::threading::Lock guard(WindowContext::mLock);
    int width;
    int height;
    BitmapSize(mBitmap, width, height);
    mImageSurface.clear();
    mSurfacePixels = nullptr;
    if (width == 0) return;  // nothing to show; an empty surface would only be drawn as nothing
    mSurfacePixels = mBitmap->GetPixels();
    mImageSurface = Cairo::ImageSurface::create(reinterpret_cast<unsigned char*>(mBitmap->GetPixels()),
                                                Cairo::FORMAT_RGB24, width, height, width * 4);
}

// ---- connecting ----

void WindowContext_linux_gtk::ConnectView(Gtk::Container* container) {
    if (!container || IsConnected()) return;
    mContainer = container;
    if (mMode == kCairoMode) {
        connectCairo();
    } else {
        GTKMessageLoop::GetDynamicSingletonPtr()->Execute(this, &WindowContext_linux_gtk::CreateOpenGLContextExec,
                                                          mCreateEvent);
        GTKMessageLoop::WaitForPosted(mCreateEvent);
    }
}

void WindowContext_linux_gtk::placeArea(Gtk::DrawingArea& drawing) {
    // The area asks for its size (as CheckSize does) before GTK first lays
    // it out: its first expose then comes at the size of its first frame,
    // not at the window's, which a frame 1:1 larger than the window
    // would change again at once.
    {
        hx::threading::Lock guard(WindowContext::mLock);
        int width;
        int height;
        BitmapSize(mBitmap, width, height);
        requestAreaSize(drawing, width, height);
    }
    mScrolledWindow = new Gtk::ScrolledWindow;
    mScrolledWindow->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    mContainer.load()->add(*mScrolledWindow);
    mScrolledWindow->add(drawing);
    // The scrolled window wraps the area in a viewport; without its frame
    // the area's pixels are the window's.
    if (Gtk::Viewport* viewport = dynamic_cast<Gtk::Viewport*>(mScrolledWindow->get_child()))
        viewport->set_shadow_type(Gtk::SHADOW_NONE);
    mScrolledWindow->show();
    drawing.show();
}

void WindowContext_linux_gtk::connectCairo() {
    hx::threading::Lock gtkGuard(GTKMessageLoop::GetDynamicSingletonPtr());
    hx::threading::Lock guard(WindowContext::mLock);
    ReinitializeImageSurface();
    mCairoArea = new Gtk::DrawingArea;
    mCairoArea->add_events(Gdk::EXPOSURE_MASK | kInputEvents);
    // Drawn through a Cairo context of the area's own window: GTK's paint
    // buffer would cover that drawing when the expose ends.
    mCairoArea->set_double_buffered(false);
    placeArea(*mCairoArea);
    mCairoContext = mCairoArea->get_window()->create_cairo_context();
    mExposeConnection =
        mCairoArea->signal_expose_event().connect(sigc::mem_fun(*this, &WindowContext_linux_gtk::OnExpose), true);
}

void WindowContext_linux_gtk::CreateOpenGLContextExec() {
    const Glib::RefPtr<Gdk::GL::Config> config =
        Gdk::GL::Config::create(Gdk::GL::MODE_RGBA | Gdk::GL::MODE_DOUBLE | Gdk::GL::MODE_DEPTH);
    if (!config) {
        HX_LOG(hx::LogError) << "Could not create glDrawingArea, config failed" << std::endl;
        return;
    }
    mGLArea = new Gtk::DrawingArea;
    Gtk::GL::widget_set_gl_capability(*mGLArea, config, true, Gdk::GL::RGBA_TYPE);
    mGLArea->add_events(kInputEvents);
    placeArea(*mGLArea);

    GLScope gl(*mGLArea);
    if (gl.Began()) {
        InitOpenGlView();
        mExposeConnection =
            mGLArea->signal_expose_event().connect(sigc::mem_fun(*this, &WindowContext_linux_gtk::OnExpose), true);
    } else {
        HX_LOG(hx::LogError) << "Could not get OpenGL Context" << std::endl;
    }
}

void WindowContext_linux_gtk::DisconnectView() {
    if (!IsConnected()) return;
    if (mMode == kCairoMode) {
        disconnectCairo();
    } else {
        GTKMessageLoop::GetDynamicSingletonPtr()->Execute(this, &WindowContext_linux_gtk::DestroyOpenGLContextExec,
                                                          mDestroyEvent);
        GTKMessageLoop::WaitForPosted(mDestroyEvent);
    }
    mContainer = nullptr;
}

void WindowContext_linux_gtk::disconnectCairo() {
    hx::threading::Lock gtkGuard(GTKMessageLoop::GetDynamicSingletonPtr());
    mExposeConnection.disconnect();
    if (mScrolledWindow) mContainer.load()->remove(*mScrolledWindow);
    delete mScrolledWindow;
    delete mCairoArea;
    mScrolledWindow = nullptr;
    mCairoArea = nullptr;
    mCairoContext.clear();
}

void WindowContext_linux_gtk::DestroyOpenGLContextExec() {
    mExposeConnection.disconnect();
    mFrameComplete = false;
    mExposed = false;
    mSwappedGeometry = FrameGeometry();
    mBufferWidth = mBufferHeight = 0;
    if (mGLArea) {
        // The grids' textures belong to the area's context: delete them with
        // it current (without it they die with the context).
        GLScope gl(*mGLArea);
        mMouseTextures.reset();
        DeleteTextures();
    }
    if (mScrolledWindow) mContainer.load()->remove(*mScrolledWindow);
    delete mGLArea;
    delete mScrolledWindow;
    mGLArea = nullptr;
    mScrolledWindow = nullptr;
}

bool WindowContext_linux_gtk::OnExpose(GdkEventExpose* /*event: the whole bitmap is drawn*/) {
    const hx::smart_ptr::Ptr<hx::Region> region = wholeBitmap();
    // The window lost what it showed: the whole frame goes up again.
    mFrameComplete = false;
    mExposed = true;
    if (mMode == kCairoMode) {
        RepaintUsingCairoExec(region);
    } else {
        RepaintUsingOpenGLExec(region);
    }
    return true;
}

// ---- geometry ----

bool WindowContext_linux_gtk::ZoomGeometry(int bw, int bh, int viewWidth, int viewHeight, float& extentWidth,
                                           float& extentHeight, float& scale) {
    if (bw <= 0 || bh <= 0 || viewWidth <= 0 || viewHeight <= 0) return false;
    const Extended f = static_cast<Extended>(bw) / bh;
    const Extended g = static_cast<Extended>(viewWidth) / viewHeight;
    if (f > g) {
        extentWidth = static_cast<float>(bw);
        extentHeight = static_cast<float>(bh * (f / g));
        scale = static_cast<float>(viewWidth / static_cast<Extended>(extentWidth));
    } else {
        extentWidth = static_cast<float>(bw * (g / f));
        extentHeight = static_cast<float>(bh);
        scale = static_cast<float>(static_cast<Extended>(viewHeight) / bh);
    }
    return true;
}

void WindowContext_linux_gtk::SetZoom(bool zoom) {
    {
        hx::threading::Lock guard(WindowContext::mLock);
        mSizeChanged = true;
        mZoom = zoom;
    }
    Repaint();
}

void WindowContext_linux_gtk::requestAreaSize(Gtk::DrawingArea& drawing, int bitmapWidth, int bitmapHeight) const {
    // Zoomed, the window may be made smaller than the bitmap and the area
    // follows it; 1:1, the area is the bitmap's size.
    const int width = mZoom ? 50 : bitmapWidth;
    const int height = mZoom ? 50 : bitmapHeight;
    int requestWidth;
    int requestHeight;
    drawing.get_size_request(requestWidth, requestHeight);
    if (requestWidth != width || requestHeight != height) drawing.set_size_request(width, height);
}

bool WindowContext_linux_gtk::CheckSize() {
    Gtk::DrawingArea* drawing = area();
    if (!drawing) return false;
    int bw;
    int bh;
    BitmapSize(mBitmap, bw, bh);
    if (mZoom) {
        requestAreaSize(*drawing, bw, bh);
        const Gtk::Allocation allocation = drawing->get_allocation();
        const int w = allocation.get_width();
        const int h = allocation.get_height();
        if (w != mViewWidth || h != mViewHeight || mSizeChanged) {
            // An empty bitmap or area has no geometry: keep the old one and
            // try again at the next repaint.
            if (!ZoomGeometry(bw, bh, w, h, mExtentWidth, mExtentHeight, mScale)) return false;
            mViewWidth = w;
            mViewHeight = h;
            mSizeChanged = false;
        }
    } else {
        mScale = 1;
        if (mSizeChanged) {
            mExtentWidth = static_cast<float>(bw);
            mExtentHeight = static_cast<float>(bh);
            mViewWidth = bw;
            mViewHeight = bh;
            requestAreaSize(*drawing, bw, bh);
            mSizeChanged = false;
        }
        if (bw == 0) return false;
    }

    if (mMode == kCairoMode) {
        mCairoContext->set_identity_matrix();
        mCairoContext->scale(mScale, mScale);
    } else {
        // OpenGL counts rows from the bottom: a view shorter than the area
        // sits at the area's top, where the other paths and the projections
        // put it.
        const int below = std::max(0, drawing->get_allocation().get_height() - mViewHeight);
        glViewport(0, below, mViewWidth, mViewHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, mExtentWidth, mExtentHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
    }
    return true;
}

namespace {

// The scroll positions of window (0, 0 without one).
void ScrollPositions(Gtk::ScrolledWindow* window, Extended& h, Extended& v) {
    h = v = 0;
    if (!window) return;
    if (const Gtk::Adjustment* a = window->get_hadjustment()) h = a->get_value();
    if (const Gtk::Adjustment* a = window->get_vadjustment()) v = a->get_value();
}

}  // namespace

hx::Point2<float> WindowContext_linux_gtk::ProjectToLocal(hx::Point2<float> p) const {
    if (mZoom) return ProjectToLocalFromView(p);
    Extended h;
    Extended v;
    ScrollPositions(mScrolledWindow, h, v);
    return hx::Point2<float>(static_cast<float>(p.x + h), static_cast<float>(p.y + v));
}

hx::Point2<float> WindowContext_linux_gtk::ProjectToGlobal(hx::Point2<float> p) const {
    if (mZoom) return hx::Point2<float>(p.x * mScale, p.y * mScale);
    Extended h;
    Extended v;
    ScrollPositions(mScrolledWindow, h, v);
    return hx::Point2<float>(static_cast<float>(p.x - h), static_cast<float>(p.y - v));
}

hx::Point2<float> WindowContext_linux_gtk::ProjectToLocalFromView(hx::Point2<float> p) const {
    // Unzoomed, the area is as large as the bitmap: its points are bitmap pixels.
    if (!mZoom) return p;
    return hx::Point2<float>(p.x / mScale, p.y / mScale);
}

// ---- the remote pointer ----

bool WindowContext_linux_gtk::PaintMouse(zelto::Handle /*handle*/, InputEvents::MODIFIERS /*modifiers*/,
                                         hx::Point point, unsigned char shape, bool /*flag*/) {
    hx::threading::Lock guard(WindowContext::mLock);
    int bw;
    int bh;
    BitmapSize(mBitmap, bw, bh);
    const hx::Point place(Denormalise(bw, point.x), Denormalise(bh, point.y));
    if (place == mMousePos && shape == mMouseShape) return false;
    // Only the old place is repainted: every repaint draws the pointer at its
    // current place on top of what it repainted.
    const hx::Rect old(mMousePos.x, mMousePos.y, mMousePos.x + mMouseSize[0], mMousePos.y + mMouseSize[1]);
    mMouseVisible = shape != InputEvents::PV_NONE;
    mMousePos = place;
    mMouseShape = shape;
    Repaint(hx::smart_ptr::Ptr<hx::Region>(new hx::Region(old)));
    return true;
}

void WindowContext_linux_gtk::buildMousePicture() {
    // Every shape has the one picture; a shape number from a peer beyond the
    // named ones asks for it too.
    const InputEvents::MOUSE_SHAPE_NAME shape =
        mMouseShape <= InputEvents::PV_NONE ? static_cast<InputEvents::MOUSE_SHAPE_NAME>(mMouseShape)
                                            : InputEvents::PV_ARROW;
    const MouseCursorBitmap* cursors = MouseCursorBitmap::GetDynamicSingletonPtr();
    const hx::smart_ptr::Ptr<hx::Bitmap> picture = cursors->GetCursor(shape);
    const hx::Point size = cursors->GetSize(shape);
    mMouseOffset = cursors->GetOffset(shape);
    mMouseSize[0] = size.x;
    mMouseSize[1] = size.y;

    // The bitmaps' alpha is transparency; Cairo and OpenGL blend by opacity,
    // Cairo's premultiplied into the colours.
    const bool premultiply = mMode == kCairoMode;
    hx::threading::Lock pictureGuard(*picture);
    const int width = picture->GetWidth();
    const int height = picture->GetHeight();
    mMousePicture = new hx::Bitmap(width, height, true);
    const std::uint32_t* in = picture->GetPixels();
    std::uint32_t* out = mMousePicture->GetPixels();
    for (int i = 0; in && out && i < width * height; ++i) {
        const std::uint32_t opacity = 255u - (in[i] >> 24);
        std::uint32_t colour = in[i] & 0xFFFFFFu;
        if (premultiply) {
            std::uint32_t c = 0;
            for (int shift = 0; shift < 24; shift += 8)
                c |= ((((colour >> shift) & 0xFFu) * opacity + 127u) / 255u) << shift;
            colour = c;
        }
        out[i] = opacity << 24 | colour;
    }
    if (width <= 0 || height <= 0) return;
    if (mMode == kCairoMode) {
        mMouseSurface = Cairo::ImageSurface::create(reinterpret_cast<unsigned char*>(out), Cairo::FORMAT_ARGB32,
                                                    width, height, width * 4);
    } else {
        mMouseTextures.reset(new GLBitmapTex(mMousePicture, kTileSize, kTileSize));
    }
}

// ---- drawing ----

void WindowContext_linux_gtk::RepaintUsingCairoExec(hx::smart_ptr::Ptr<hx::Region> region) {
    if (!mCairoArea) return;
    hx::threading::Lock guard(WindowContext::mLock);
    // A fresh context per repaint: GDK finishes the surface of an earlier one
    // when the window changes, and a context keeps the size it was made for.
    mCairoContext = mCairoArea->get_window()->create_cairo_context();
    if (!CheckSize()) return;
    DrawCairoFrame(mCairoContext, *region);
    mCairoContext->get_target()->flush();
    gdk_display_flush(gdk_display_get_default());
}

void WindowContext_linux_gtk::DrawCairoFrame(const Cairo::RefPtr<Cairo::Context>& cr, const hx::Region& region) {
    hx::threading::Lock guard(WindowContext::mLock);
    if (!mBitmap) return;
    // The pixels are read under the bitmap's lock, so a writer never races the paint.
    hx::threading::Lock bitmapGuard(*mBitmap);
    if (mSurfacePixels != mBitmap->GetPixels() ||
        (mImageSurface && (mImageSurface->get_width() != mBitmap->GetWidth() ||
                           mImageSurface->get_height() != mBitmap->GetHeight()))) {
        ReinitializeImageSurface();
    }
    if (!mImageSurface) return;

    // The pointer is drawn anew where it is, so its place is repainted
    // first; the clip is whole view pixels, where a fractional one would
    // blend the new picture into the old at its edges. Nothing is drawn
    // beyond the bitmap: the image paints nothing there, so a pointer drawn
    // into the spare room of a larger area (a position at the desktop's far
    // edge lands on its width or height) would stay on screen after it
    // moved; and a pointer far outside would stretch the clip past Cairo's
    // coordinate range, which loses the whole repaint.
    if (mMouseVisible && !mMouseSurface) buildMousePicture();
    Cairo::Matrix matrix;
    cr->get_matrix(matrix);
    const hx::Rect box = ViewBox(repaintBox(region), matrix.xx, ShownExtent(mBitmap->GetWidth(), matrix.xx),
                                 ShownExtent(mBitmap->GetHeight(), matrix.xx));
    if (box.IsEmpty()) return;
    cr->save();
    cr->set_identity_matrix();
    cr->begin_new_path();
    cr->rectangle(box.left + matrix.x0, box.top + matrix.y0, box.Width(), box.Height());
    cr->clip();
    cr->set_matrix(matrix);
    cr->set_source(mImageSurface, 0, 0);
    cr->paint();
    if (mMouseVisible && mMouseSurface) {
        cr->translate(mMousePos.x - mMouseOffset.x, mMousePos.y - mMouseOffset.y);
        cr->set_source(mMouseSurface, 0, 0);
        cr->paint();
    }
    cr->restore();
}

hx::Rect WindowContext_linux_gtk::repaintBox(const hx::Region& region) const {
    hx::Rect box = region.GetRgnBox();
    if (!mMouseVisible || mMouseSize[0] <= 0 || mMouseSize[1] <= 0) return box;
    const int left = mMousePos.x - mMouseOffset.x;
    const int top = mMousePos.y - mMouseOffset.y;
    const hx::Rect pointer(left, top, left + mMouseSize[0], top + mMouseSize[1]);
    if (box.IsEmpty()) return pointer;
    return hx::Rect(std::min(box.left, pointer.left), std::min(box.top, pointer.top),
                    std::max(box.right, pointer.right), std::max(box.bottom, pointer.bottom));
}

hx::Rect WindowContext_linux_gtk::ViewBox(const hx::Rect& box, double scale, int width, int height) {
    if (box.IsEmpty() || !(scale > 0)) return hx::Rect();
    // A filtered texel reaches about one view pixel beyond its own place;
    // enlarged, as far as it is drawn wide.
    const Extended s = scale;
    const Extended reach = std::ceil(s) + 1;
    const Extended left = std::max<Extended>(0, std::floor(box.left * s) - reach);
    const Extended top = std::max<Extended>(0, std::floor(box.top * s) - reach);
    const Extended right = std::min<Extended>(width, std::ceil(box.right * s) + reach);
    const Extended bottom = std::min<Extended>(height, std::ceil(box.bottom * s) + reach);
    if (left >= right || top >= bottom) return hx::Rect();
    return hx::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
}

void WindowContext_linux_gtk::RepaintUsingOpenGLExec(hx::smart_ptr::Ptr<hx::Region> region) {
    // Before its first expose the area is not yet laid out (GTK gives it its
    // size in the same main-loop pass, before the expose), and nothing drawn
    // into it would be seen: the expose draws the whole frame at its size.
    if (!mGLArea || !mExposed) return;
    GLScope gl(*mGLArea);
    hx::threading::Lock guard(WindowContext::mLock);
    if (!gl.Began()) {
        HX_LOG(hx::LogError) << "------------- Could not start OpenGL Code (this=" << this << ")" << std::endl;
        return;
    }
    if (!CheckSize()) return;
    // The pointer's size is known once its picture is there.
    if (mMouseVisible && !mMouseTextures) buildMousePicture();

    const Gtk::Allocation allocation = mGLArea->get_allocation();
    FrameGeometry geometry;
    geometry.areaWidth = allocation.get_width();
    geometry.areaHeight = allocation.get_height();
    geometry.viewWidth = mViewWidth;
    geometry.viewHeight = mViewHeight;
    geometry.scale = mScale;
    geometry.extentWidth = mExtentWidth;
    geometry.extentHeight = mExtentHeight;
    const CopySubBufferFn copy = CopySubBuffer();
    // Swapped: the first frame at a geometry, or every frame without the copy.
    const bool swap = !copy || !(geometry == mSwappedGeometry);
    const bool partial = !swap && mFrameComplete && !mTexturesDirty;
    if (geometry.areaWidth != mBufferWidth || geometry.areaHeight != mBufferHeight) {
        // Lets the driver take up the new size before the frame is drawn
        // (this frame is swapped too: its geometry is new).
        gl.SwapBuffers();
        mBufferWidth = geometry.areaWidth;
        mBufferHeight = geometry.areaHeight;
    }
    hx::Rect box(0, 0, geometry.areaWidth, geometry.areaHeight);
    if (partial) {
        box = ViewBox(repaintBox(*region), mScale, geometry.areaWidth, geometry.areaHeight);
        if (box.IsEmpty()) return;
        // Window coordinates count rows from the bottom.
        glScissor(box.left, geometry.areaHeight - box.bottom, box.Width(), box.Height());
        glEnable(GL_SCISSOR_TEST);
    }

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The spare room of a zoomed or larger view is defined too.
    glClear(GL_COLOR_BUFFER_BIT);
    // The tiles the region touches are uploaded; the grid is drawn whole
    // (the scissor keeps a partial repaint to its box): a back buffer that
    // may hold anything is never shown in part.
    UpdateOpenGlContent(*region);
    if (mMouseVisible && mMouseTextures) {
        glPushAttrib(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPushMatrix();
        glTranslatef(static_cast<float>(mMousePos.x), static_cast<float>(mMousePos.y), 0);
        glTranslatef(static_cast<float>(-mMouseOffset.x), static_cast<float>(-mMouseOffset.y), 0);
        mMouseTextures->Draw();
        glPopMatrix();
        glPopAttrib();
    }
    glDisable(GL_SCISSOR_TEST);
    if (swap) {
        gl.SwapBuffers();
        // What the back buffer holds after a swap is not defined.
        mFrameComplete = false;
        mSwappedGeometry = copy ? geometry : FrameGeometry();
        return;
    }
    copy(glXGetCurrentDisplay(), glXGetCurrentDrawable(), box.left, geometry.areaHeight - box.bottom, box.Width(),
         box.Height());
    mFrameComplete = true;
}

}  // namespace service_layer
