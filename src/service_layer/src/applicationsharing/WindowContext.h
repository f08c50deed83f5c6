#pragma once
// The platform-neutral view of one bitmap: the bitmap a desktop model shows,
// the lock that guards it (the model's, not owned), an optional mapping
// between document and display rectangles, and the grid of OpenGL textures
// through which the bitmap is drawn. This class does the OpenGL side
// (projection, re-tiling, uploading and drawing); the derived platform
// context makes its OpenGL context current, swaps and repaints.

#include <memory>
#include <utility>

#include "ErrorID.h"
#include "graphic/BaseRect.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace service_layer {

class GLBitmapTex;

class WindowContext {
public:
    // A view of bitmap guarded by lock; no mapping and no textures yet.
    WindowContext(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, hx::threading::Lockable* lock);
    // Deletes a texture grid that is still there (the platform context
    // deletes it with its OpenGL view, where its context is current).
    virtual ~WindowContext();
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    // Repaints region of the bitmap in the view.
    virtual void Repaint(hx::smart_ptr::Ptr<hx::Region> region) = 0;
    // Under the lock: shows bitmap instead, marks the texture grid stale and
    // repaints (0, 0, width, height) of it. bitmap is never null.
    virtual void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    // Makes the view's OpenGL context current; 0 on success.
    virtual int MakeCurrent() = 0;
    // Shows the drawn frame.
    virtual void SwapBuffers() = 0;

    // Under the lock: stores the document and display rectangles and the pair.
    void SetDoc2DisplayMapping(const hx::Rect& doc, const hx::Rect& display, const std::pair<int, int>& pair);
    // Maps the display rectangle in to the document (out); (0, 0, 0, 0) when
    // either rectangle of the mapping is empty. Reads without the lock.
    static void Client2Doc(hx::BASERECT<float>& out, const WindowContext& context, const hx::BASERECT<float>& in);
    // Maps the document rectangle in to the display (out); (0, 0, 0, 0) for
    // an empty document, the display's left-top point for an empty display.
    static void Doc2Client(hx::BASERECT<float>& out, const WindowContext& context, const hx::BASERECT<float>& in);

    // Sets the orthographic bitmap-pixel projection and builds the texture
    // grid; sl_GeneralException, touching no OpenGL state, when MakeCurrent fails.
    hx::ErrorID InitOpenGlView();
    // Re-tiles the current bitmap into a new grid of 256 x 256 tiles, which
    // uploads all of it, and the grid is no longer stale; returns
    // MakeCurrent's result.
    int UpdateOpenGlView();
    // Uploads the tiles region touches (re-tiling first when the bitmap was
    // replaced), draws the whole grid and swaps; MakeCurrent's result when
    // it fails, else 0. The caller holds the lock.
    int UpdateOpenGlContent(const hx::Region& region);
    // Returns MakeCurrent's result.
    int RefreshOpenGlView(const hx::Region& region);

    const hx::smart_ptr::Ptr<hx::Bitmap>& GetBitmap() const { return mBitmap; }
    hx::threading::Lockable* GetLock() const { return mLock; }
    const GLBitmapTex* GetTextures() const { return mTextures.get(); }
    bool AreTexturesDirty() const { return mTexturesDirty; }
    const hx::Rect& GetDocRect() const { return mDocRect; }
    const hx::Rect& GetDisplayRect() const { return mDisplayRect; }

    // Tile size of the bitmap's texture grid.
    static const int kTileSize = 256;

protected:
    // Deletes the texture grid; with the view's OpenGL context current.
    void DeleteTextures();

    std::pair<int, int> mDisplayPair;  // stored with the mapping; nothing reads it
    hx::Rect mDocRect;
    hx::Rect mDisplayRect;
    std::unique_ptr<GLBitmapTex> mTextures;
    bool mTexturesDirty;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    hx::threading::Lockable* mLock;
};

}  // namespace service_layer
