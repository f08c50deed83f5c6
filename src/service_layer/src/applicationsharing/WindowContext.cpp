#include "applicationsharing/WindowContext.h"

#include <GL/gl.h>

#include <cstdint>

#include "applicationsharing/GLBitmapTex.h"

namespace service_layer {

namespace {

typedef long double Extended;

// right - left (or bottom - top) as an unsigned 32-bit difference.
Extended Span(std::int32_t low, std::int32_t high) {
    return static_cast<Extended>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
}

// Maps in by x -> to.left + sx * (x - from.left), y likewise, each result
// stored as a float.
void MapRect(hx::BASERECT<float>& out, const hx::BASERECT<float>& in, Extended sx, Extended sy,
             const hx::Rect& from, const hx::Rect& to) {
    const Extended offsetX = sx * from.left - to.left;
    const Extended offsetY = sy * from.top - to.top;
    out.left = static_cast<float>(sx * in.left - offsetX);
    out.right = static_cast<float>(sx * in.right - offsetX);
    out.top = static_cast<float>(sy * in.top - offsetY);
    out.bottom = static_cast<float>(sy * in.bottom - offsetY);
}

}  // namespace

WindowContext::WindowContext(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, hx::threading::Lockable* lock)
    : mDisplayPair(0, 0), mTexturesDirty(false), mBitmap(bitmap), mLock(lock) {}

WindowContext::~WindowContext() {}

void WindowContext::DeleteTextures() { mTextures.reset(); }

void WindowContext::SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) {
    hx::threading::Lock guard(mLock);
    mBitmap = bitmap;
    mTexturesDirty = true;
    Repaint(hx::smart_ptr::Ptr<hx::Region>(
        new hx::Region(hx::Rect(0, 0, mBitmap->GetWidth(), mBitmap->GetHeight()))));
}

void WindowContext::SetDoc2DisplayMapping(const hx::Rect& doc, const hx::Rect& display,
                                          const std::pair<int, int>& pair) {
    hx::threading::Lock guard(mLock);
    mDisplayRect = display;
    mDocRect = doc;
    mDisplayPair = pair;
}

void WindowContext::Client2Doc(hx::BASERECT<float>& out, const WindowContext& context,
                               const hx::BASERECT<float>& in) {
    const hx::Rect& doc = context.mDocRect;
    const hx::Rect& display = context.mDisplayRect;
    if (doc.IsEmpty() || display.IsEmpty()) {
        out = hx::BASERECT<float>(0, 0, 0, 0);
        return;
    }
    const Extended sx = Span(doc.left, doc.right) / Span(display.left, display.right);
    const Extended sy = Span(doc.top, doc.bottom) / Span(display.top, display.bottom);
    MapRect(out, in, sx, sy, display, doc);
}

void WindowContext::Doc2Client(hx::BASERECT<float>& out, const WindowContext& context,
                               const hx::BASERECT<float>& in) {
    const hx::Rect& doc = context.mDocRect;
    const hx::Rect& display = context.mDisplayRect;
    if (doc.IsEmpty()) {
        out = hx::BASERECT<float>(0, 0, 0, 0);
        return;
    }
    Extended w = 0;
    Extended h = 0;
    if (!display.IsEmpty()) {
        w = Span(display.left, display.right);
        h = Span(display.top, display.bottom);
    }
    const Extended sx = w / Span(doc.left, doc.right);
    const Extended sy = h / Span(doc.top, doc.bottom);
    MapRect(out, in, sx, sy, doc, display);
}

hx::ErrorID WindowContext::InitOpenGlView() {
    if (MakeCurrent() != 0) return hx::sl_GeneralException;
    hx::threading::Lock guard(mLock);
    int width = mBitmap ? mBitmap->GetWidth() : 0;
    int height = mBitmap ? mBitmap->GetHeight() : 0;
    if (width <= 0 || height <= 0) width = height = 0;
    // Bitmap pixel coordinates: x to the right, y downwards, origin top left.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glClearColor(0, 0, 0, 0);
    UpdateOpenGlView();
    return hx::NoError;
}

int WindowContext::UpdateOpenGlView() {
    const int rc = MakeCurrent();
    if (rc != 0) return rc;
    hx::threading::Lock guard(mLock);
    mTextures.reset();
    mTextures.reset(new GLBitmapTex(mBitmap, kTileSize, kTileSize));
    // The grid is the current bitmap's: a bitmap replaced before it was
    // built (the first picture before the view opened) is in it already.
    mTexturesDirty = false;
    return rc;
}

int WindowContext::UpdateOpenGlContent(const hx::Region& region) {
    const int rc = MakeCurrent();
    if (rc != 0) return rc;
    if (mTexturesDirty || !mTextures) {
        const int rebuilt = UpdateOpenGlView();
        if (rebuilt != 0) return rebuilt;
        mTexturesDirty = false;
    }
    mTextures->Update(region);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    // Only the touched tiles were uploaded, but the whole grid is drawn: the
    // back buffer holds nothing defined after a swap.
    mTextures->Draw();
    SwapBuffers();
    return 0;
}

int WindowContext::RefreshOpenGlView(const hx::Region& /*region: not used*/) { return MakeCurrent(); }

}  // namespace service_layer
