#pragma once
// A 32-bit bitmap of any size on the screen through OpenGL 1.x: the bitmap
// is cut into a grid of fixed-size tiles, one full-size texture per tile.
// The whole bitmap or only the tiles a changed region touches are uploaded,
// each straight from the bitmap's memory, and the tiles are drawn as
// textured quads in bitmap pixel coordinates. Every call needs the view's
// OpenGL context current.

#include <vector>

#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

namespace service_layer {

class GLBitmapTex {
public:
    // Builds the grid over bitmap with tiles of tileWidth x tileHeight and
    // uploads the whole bitmap. A bitmap with a side that is not positive
    // gets no textures.
    GLBitmapTex(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, int tileWidth, int tileHeight);
    // Deletes the textures.
    ~GLBitmapTex();
    GLBitmapTex(const GLBitmapTex&) = delete;
    GLBitmapTex& operator=(const GLBitmapTex&) = delete;

    // Uploads every tile from the bitmap.
    void Update();
    // Uploads, whole, every tile that region touches.
    void Update(const hx::Region& region);
    // Draws every tile at its place.
    void Draw();
    // Draws the tiles that region touches.
    void Draw(const hx::Region& region);
    // Draws every tile scaled so that the bitmap fills (x1, y1)-(x2, y2) at depth z.
    void Draw(float x1, float y1, float x2, float y2, float z);

    // The smallest power of two not below n; 1 for n up to 1 (n up to 2^30).
    static int NextPow2(int n);

    int GetColumns() const { return mColumns; }
    int GetRows() const { return mRows; }
    int GetCount() const { return mCount; }
    // The bitmap rectangle of the tile at column i, row j.
    hx::Rect TileRect(int i, int j) const;

private:
    // Uploads the tiles that region touches, or all of them without one.
    void upload(const hx::Region* region);
    // Draws the tiles that region touches, or all of them without one.
    void draw(const hx::Region* region);

    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    int mTileWidth;
    int mTileHeight;
    int mWidth;
    int mHeight;
    int mColumns;
    int mRows;
    int mCount;
    std::vector<unsigned int> mTextureNames;  // i + j * mColumns; empty for an empty bitmap
};

}  // namespace service_layer
