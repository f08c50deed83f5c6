/*
 * Shows a bitmap through OpenGL as a grid of equally large textures. The constructor cuts the grid
 * and uploads everything; later updates copy changed tiles from the bitmap under its lock, and the
 * draw calls paint the textures without reading the bitmap. Textures and pixel-store settings
 * belong to the OpenGL context, so construction, updates, drawing and destruction all need a
 * suitable context current. The grid keeps its first size: once the bitmap has another size,
 * updates do nothing and a new object is needed.
 */
#include "applicationsharing/GLBitmapTex.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "threading/Lockable.h"

namespace service_layer {

GLBitmapTex::GLBitmapTex(const hx::smart_ptr::Ptr<hx::Bitmap>& bitmap, int tileWidth, int tileHeight)
    : mBitmap(bitmap),
      mTileWidth(tileWidth),
      mTileHeight(tileHeight),
      mWidth(0),
      mHeight(0),
      mColumns(0),
      mRows(0),
      mCount(0) {
    if (mBitmap && mBitmap->GetWidth() > 0 && mBitmap->GetHeight() > 0) {
        mWidth = mBitmap->GetWidth();
        mHeight = mBitmap->GetHeight();
    }
    // Leaves the grid at zero tiles, with which updates, drawing and destruction do nothing.
    if (mWidth == 0 || mHeight == 0 || mTileWidth <= 0 || mTileHeight <= 0) return;

    // Rounds up so that a partly covered last tile counts: a width of 1000 with tiles of 256 gives
    // 1255 / 256 = 4 columns.
    mColumns = (mWidth + mTileWidth - 1) / mTileWidth;
    mRows = (mHeight + mTileHeight - 1) / mTileHeight;
    mCount = mColumns * mRows;
    mTextureNames.assign(static_cast<std::size_t>(mCount), 0u);
    glGenTextures(mCount, mTextureNames.data());

    // Every texture is a full tile, defined once from zeros; the bitmap's
    // pixels replace the covered part of it.
    const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(mTileWidth) * mTileHeight, 0u);
    for (unsigned int name : mTextureNames) {
        glBindTexture(GL_TEXTURE_2D, name);
        // Pixel-store settings outlast the code that made them, so each one that affects how the
        // tightly packed zeros are read is set here.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        // With the packed type below, the swap reads each little-endian
        // pixel back in the order B, G, R, A: the two belong together.
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
        // Clamping keeps linear filtering at a tile's border from blending in texels of the
        // opposite border, which would show as seams between tiles.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // OpenGL's default minifying filter expects mipmaps; only level 0 is defined here, and
        // with the default the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mTileWidth, mTileHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     zeros.data());
    }
    Update();
}

GLBitmapTex::~GLBitmapTex() {
    if (!mTextureNames.empty()) glDeleteTextures(mCount, mTextureNames.data());
}

// Returns 1 for n of 1 or less, n itself when it is a power of two, and otherwise the next one:
// 300 gives 512. The bound of 2^30 stops the shift before it overflows an int, so a larger n gets
// 2^30.
int GLBitmapTex::NextPow2(int n) {
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// Cuts the last column and row to the bitmap: at width 1000 and tile width 256, column 3 runs from
// 768 to 1000, not to 1024.
hx::Rect GLBitmapTex::TileRect(int i, int j) const {
    const int x = i * mTileWidth;
    const int y = j * mTileHeight;
    return hx::Rect(x, y, x + std::min(mTileWidth, mWidth - x), y + std::min(mTileHeight, mHeight - y));
}

void GLBitmapTex::Update() { upload(nullptr); }

void GLBitmapTex::Update(const hx::Region& region) { upload(&region); }

void GLBitmapTex::upload(const hx::Region* region) {
    // A null bitmap always has a zero count, so this test also guards the dereference on the next
    // line.
    if (mCount == 0) return;
    // Held until the last tile is copied, so that the pixel pointer and the size stay valid for
    // holders of the same lock. The byte swap is not set again here; the constructor's setting
    // must still be in force in the context.
    hx::threading::Lock bitmapGuard(*mBitmap);
    const std::uint32_t* pixels = mBitmap->GetPixels();
    // A bitmap re-sized under the grid is no longer the one it was cut for.
    if (!pixels || mBitmap->GetWidth() != mWidth || mBitmap->GetHeight() != mHeight) return;

    // The row length lets OpenGL read a tile out of the full-width bitmap.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, mWidth);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int i = 0; i < mColumns; ++i) {
        for (int j = 0; j < mRows; ++j) {
            const hx::Rect tile = TileRect(i, j);
            // One touched pixel is enough to upload the tile's whole covered part.
            if (region && region->RectInRegion(tile) == 0) continue;
            // Names are stored row by row although the loops run column by column: with 4 columns,
            // tile (1, 2) is number 9. The draw methods use the same formula.
            glBindTexture(GL_TEXTURE_2D, mTextureNames[static_cast<std::size_t>(i + j * mColumns)]);
            // Replaces only the covered part of the texture. In a bitmap 1000 pixels wide, the
            // tile at left 256, top 512 starts at pixel 512 * 1000 + 256 = 512256.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tile.Width(), tile.Height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
                            pixels + static_cast<std::ptrdiff_t>(tile.top) * mWidth + tile.left);
        }
    }
    // The row length is the context's: left at the bitmap's width, the next
    // upload of a tight buffer in this context (a tile of zeros, say) would
    // read its rows that far apart, past the buffer's end.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GLBitmapTex::Draw() { draw(nullptr); }

void GLBitmapTex::Draw(const hx::Region& region) { draw(&region); }

// Vertices are bitmap pixels, so the caller's matrices decide where and how large the picture
// appears. Enabling texturing is also left to the caller.
void GLBitmapTex::draw(const hx::Region* region) {
    for (int i = 0; i < mColumns; ++i) {
        for (int j = 0; j < mRows; ++j) {
            const hx::Rect tile = TileRect(i, j);
            if (region && region->RectInRegion(tile) == 0) continue;
            // Leaves out the unused rest of a border tile: with 232 of 256 columns covered, u is
            // 0.90625.
            const float u = static_cast<float>(tile.Width()) / static_cast<float>(mTileWidth);
            const float v = static_cast<float>(tile.Height()) / static_cast<float>(mTileHeight);
            glBindTexture(GL_TEXTURE_2D, mTextureNames[static_cast<std::size_t>(i + j * mColumns)]);
            glBegin(GL_QUADS);
            glTexCoord2f(0.0f, 0.0f);
            glVertex2i(tile.left, tile.top);
            glTexCoord2f(u, 0.0f);
            glVertex2i(tile.right, tile.top);
            glTexCoord2f(u, v);
            glVertex2i(tile.right, tile.bottom);
            glTexCoord2f(0.0f, v);
            glVertex2i(tile.left, tile.bottom);
            glEnd();
        }
    }
}

// Stretches the whole bitmap over the rectangle from (x1, y1) to (x2, y2) at depth z. With an
// empty grid the loops do not run, so the divisions by width and height never meet a zero.
void GLBitmapTex::Draw(float x1, float y1, float x2, float y2, float z) {
    const float width = static_cast<float>(mWidth);
    const float height = static_cast<float>(mHeight);
    for (int i = 0; i < mColumns; ++i) {
        for (int j = 0; j < mRows; ++j) {
            const hx::Rect tile = TileRect(i, j);
            const float u = static_cast<float>(tile.Width()) / static_cast<float>(mTileWidth);
            const float v = static_cast<float>(tile.Height()) / static_cast<float>(mTileHeight);
            // Edges are fractions of the full bitmap, so neighbouring tiles meet: for width 1000
            // drawn from 0 to 500, tile 2 ends and tile 3 begins at 384.
            const float left = x1 + (static_cast<float>(tile.left) / width) * (x2 - x1);
            // Uses the full tile width and caps the fraction at 1, so the last column ends exactly
            // at x2: 1024 / 1000 is cut to 1.
            const float right = x1 + (x2 - x1) * std::min(1.0f, static_cast<float>(tile.left + mTileWidth) / width);
            const float top = y1 + (static_cast<float>(tile.top) / height) * (y2 - y1);
            const float bottom =
                y1 + (y2 - y1) * std::min(1.0f, static_cast<float>(tile.top + mTileHeight) / height);
            glBindTexture(GL_TEXTURE_2D, mTextureNames[static_cast<std::size_t>(i + j * mColumns)]);
            glBegin(GL_QUADS);
            glTexCoord2f(0.0f, 0.0f);
            glVertex3f(left, top, z);
            glTexCoord2f(u, 0.0f);
            glVertex3f(right, top, z);
            glTexCoord2f(u, v);
            glVertex3f(right, bottom, z);
            glTexCoord2f(0.0f, v);
            glVertex3f(left, bottom, z);
            glEnd();
        }
    }
}

}  // namespace service_layer
