#pragma once
// The one picture type of the system: width x height 32-bit pixels (RGBQUAD
// layout, alpha = transparency) in one block, rows from the top down with no
// padding, so pixel (x, y) is at y * width + x. Reference counted and
// lockable, with a stack of drawing states (clip region and origin) whose
// last entry is the current one. A bitmap with a non-positive side is empty.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace hx {

class BitmapContext;
namespace mem {
class MemoryAtomList;
}
namespace pixel_rows {
struct PixelPlane;
}

class Bitmap : public virtual smart_ptr::Obj, public virtual threading::Lockable {
public:
    // A clip region and an origin.
    typedef std::pair<Region, Point> DrawingState;

    // Largest pixel count Init allocates (1 GiB of pixels); larger sizes are refused.
    static constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

    // An uncleared width x height bitmap; a refused size gives an empty one.
    Bitmap(int width, int height, bool alpha);
    // The same, filled with colour (its alpha byte cleared when alpha is false).
    Bitmap(int width, int height, bool alpha, std::uint32_t colour);
    // A width x height bitmap holding source, blended over the new pixels when
    // source has a transparency channel.
    Bitmap(int width, int height, const Bitmap& source);
    // A picture read by LoadFile; without a state or pixels when that fails.
    Bitmap(const std::string& path, int stepX, int stepY, bool invertAlpha);
    // A picture whose alpha bytes are the red bytes of a second (BMP) picture;
    // with a transparency channel unless the picture is a JPEG.
    Bitmap(const std::string& colourPath, const std::string& alphaPath, int stepX, int stepY, bool invertAlpha);
    ~Bitmap() override;

    // Reallocates (contents not kept) and resets the states to one clipped to
    // the new size. Negative sizes and more than kMaxPixels pixels are refused
    // (false) and leave the bitmap as it was. Takes no lock.
    bool Init(int width, int height);
    // Adopts a pixel buffer the caller keeps owning (the bitmap never frees
    // it); creates no context. Refused like Init for negative or huge sizes.
    bool Init_wo_Context(std::uint32_t* pixels, int width, int height, bool alpha);

    // The current clip region; a shared empty region when there is no state.
    const Region& GetClipping() const;
    // Current clip region = clip & (0, 0, width, height).
    void SetClipping(const Region& clip);
    // Current origin = p.
    void SetOrigin(Point p);
    // Current origin += d.
    void TranslateOrigin(Point d);
    // The current origin ((0, 0) without a drawing state).
    Point GetOrigin() const { return origin(); }

    // The width, or 0 when the bitmap is empty.
    int GetWidth() const;
    // The height, or 0 when the bitmap is empty.
    int GetHeight() const;
    // The pixel at p; no origin, no check.
    RGBQUAD GetPixel(Point p) const { return RGBQUAD(mPixels[static_cast<std::ptrdiff_t>(p.y) * GetWidth() + p.x]); }
    // The pixel buffer (nullptr when empty).
    std::uint32_t* GetPixels() { return mPixels; }
    const std::uint32_t* GetPixels() const { return mPixels; }

    // One-pixel line from a to b, both ends drawn, clipped and moved by the origin.
    void DrawLine(Point a, Point b, std::uint32_t colour);
    // Outline with its far edges on r.right and r.bottom; (r.right, r.bottom) is not drawn.
    void DrawRect(const Rect& r, std::uint32_t colour);
    // Fills r (clipped, moved by the origin); alpha cleared without transparency channel.
    void FillRect(const Rect& r, RGBQUAD colour);
    // Blends colour with the given weight over r: c' = (c * (255 - w) + k * w) >> 8, alpha 0.
    void FillTransparentRect(const Rect& r, unsigned char weight, std::uint32_t colour);
    // FillTransparentRect for each rectangle of region.
    void FillTransparentRegion(const Region& region, unsigned char weight, std::uint32_t colour);
    // Inverts the alpha bytes and/or reverses the byte order inside r (no origin, no clip).
    void Invert(const Rect& r, bool invertAlpha, bool reverseBytes);
    // Turns the picture upside down.
    void FlipY();

    // Copies source's r with its top-left at p + origin; no clip region.
    void BitBltCopy(Point p, const Bitmap& source, const Rect& r);
    // Source's r onto p: pixels whose colour matches become 0xff000000, the others the source's.
    void CopyDelta(Point p, const Rect& r, const Bitmap& source);
    // Copies region of source to itself moved by p, clipped to both bitmaps; no origin, no clip region.
    void BitBltCopyRegionEx(Point p, const Bitmap& source, const Region& region);
    // Region blit: region's box corner lands at p + origin, clipped; copies, or
    // blends by the source alpha (read as opacity when opacity is true).
    void BitBlt(Point p, const Bitmap& source, const Region& region, bool opacity);
    // Channel copy: the source byte at bit sourceShift replaces the byte at bit destShift.
    void BitBlt(Point p, const Bitmap& source, const Region& region, int destShift, int sourceShift);
    // Colour and transparency from this picture over white and source over black.
    void ExtractAlpha(Point p, const Bitmap& source, const Region& region);
    // Blends source's r by its alpha with its top-left at p, clipped to both bitmaps.
    void BitBltAlpha(Point p, const Bitmap& source, const Rect& r);
    // Pixels between low and high, byte by byte, become black with a
    // transparency from their brightness; the bitmap gains a transparency channel.
    void AddAlphaChannel(const Region& region, std::uint32_t low, std::uint32_t high);

    // Appends the pixels of r to list, rows top to bottom, 4 bytes each (no
    // header, no padding). A rectangle outside the bitmap moves nothing.
    void BitBlt(mem::MemoryAtomList& list, const Rect& r) const;
    // Takes r's pixels from the front of list, in the same form. Refused
    // (nothing taken, no pixel changed) when r is outside the bitmap or the
    // list holds too few bytes.
    void BitBlt(const Rect& r, mem::MemoryAtomList& list);

    // True when sizes and all pixels match; else where = first difference
    // (x, rows counted from the bottom) when the sizes match.
    bool Equal(const Bitmap& other, Point& where) const;
    // Bounding rectangle of the differing pixels; (width, height, 0, 0) when none.
    Rect GetDeltaBoundingRect(const Bitmap& other) const;
    // The most frequent of about 256 sampled pixels of region: (count, colour).
    std::pair<int, RGBQUAD> GetMainColor(const Region& region) const;
    // Mean over the differing colour channels of the PSNR in dB; 0 when
    // identical, NaN when empty or of another size.
    float ComputePSNR(const Bitmap& other) const;

    // Reads a BMP or JPEG file chosen by the path's ending (BMP when unknown).
    ErrorID LoadFile(const std::string& path, int stepX, int stepY, bool invertAlpha);
    // Reads an uncompressed 24- or 32-bit BMP, its size rounded up to
    // multiples of stepX and stepY (at least 1); invertAlpha turns a 32-bit
    // file's opacity into transparency. The bitmap is unchanged on failure.
    ErrorID LoadBMPFile(const std::string& path, int stepX, int stepY, bool invertAlpha);
    // Writes a top-down BMP: 32 bits with a transparency channel, else 24.
    ErrorID SaveBMPFile(const std::string& path) const;
    // Reads a colour JPEG (alpha 0, no transparency channel); the bitmap is
    // unchanged on failure.
    ErrorID LoadJPGFile(const std::string& path);
    // Writes a JPEG with the codec's default settings; alpha is dropped.
    ErrorID SaveJPGFile(const std::string& path) const;

    // Width (x) and height (y) in pixels.
    Point m_dimension;
    // A colour its users keep with the bitmap; no operation here reads it.
    RGBQUAD m_defaultColor;
    // Whether the alpha bytes carry transparency.
    bool m_hasTransparencyChannel;
    // The drawing-state stack; the last entry is the current state.
    std::vector<DrawingState> mProperties;

private:
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // No state and no pixels: what the file constructors start from.
    explicit Bitmap(bool alpha);

    // Releases the context and the pixels if this bitmap owns them.
    void releasePixels();
    // The pixels as a plane of the effective size.
    pixel_rows::PixelPlane plane() const;
    // The current origin ((0, 0) without a state).
    Point origin() const;
    // The rectangles a fill of r touches: clipped, moved by the origin, inside the bitmap.
    Rectlist fillArea(const Rect& r) const;
    // The pixel at q (already moved by the origin) when the clip region and the bitmap contain it.
    void plot(std::int64_t x, std::int64_t y, std::uint32_t colour);

    std::uint32_t* mPixels;
    bool mOwnsPixels;  // false for buffers handed in by Init_wo_Context
    BitmapContext* mContext;
};

// Copies rectangle r between two pixel buffers (strides in pixels; the same r
// addresses both); one block copy per row, no checks.
void CopyRectUnchecked(std::uint32_t* destination, const std::uint32_t* source, unsigned destinationStride,
                       unsigned sourceStride, const Rect& r);

}  // namespace hx
