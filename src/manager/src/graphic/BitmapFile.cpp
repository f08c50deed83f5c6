/*
 * Builds bitmaps, empty or from files, and picks the decoder by the file name's ending. The path
 * constructors delegate to the plain one first, so the members are set before loading starts.
 */
#include <algorithm>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "io/Path.h"

namespace hx {

Bitmap::Bitmap(bool alpha)
    : m_defaultColor(0), m_hasTransparencyChannel(alpha), mPixels(nullptr), mOwnsPixels(false), mContext(nullptr) {}

Bitmap::Bitmap(const std::string& path, int stepX, int stepY, bool invertAlpha) : Bitmap(false) {
    LoadFile(path, stepX, stepY, invertAlpha);
}

Bitmap::Bitmap(const std::string& colourPath, const std::string& alphaPath, int stepX, int stepY, bool invertAlpha)
    : Bitmap(true) {
    // Inversion waits until the alpha picture is merged; with a 32-bit BMP and no alpha picture,
    // inverting here too would cancel the one below.
    if (colourPath.empty() || LoadFile(colourPath, stepX, stepY, false) != NoError) return;
    if (!alphaPath.empty()) {
        // The alpha picture is a BMP whatever its name says; its red byte
        // becomes this picture's alpha byte.
        Bitmap alpha(false);
        if (alpha.LoadBMPFile(alphaPath, stepX, stepY, false) == NoError) {
            // Only the overlap is merged: 100x80 colour with 64x90 alpha gives 64x80.
            const int w = std::max(0, std::min(GetWidth(), alpha.GetWidth()));
            const int h = std::max(0, std::min(GetHeight(), alpha.GetHeight()));
            BitBlt(Point(0, 0), alpha, Region(Rect(0, 0, w, h)), 24, 16);
        }
    }
    if (invertAlpha) Invert(Rect(0, 0, GetWidth(), GetHeight()), true, false);
}

ErrorID Bitmap::LoadFile(const std::string& path, int stepX, int stepY, bool invertAlpha) {
    const std::string ending = io::Path(path, true).GetEnding();
    // The match is exact, so "Jpg" goes to the BMP reader. The steps and invertAlpha have no
    // effect on JPEG files.
    if (ending == "jpg" || ending == "JPG" || ending == "jpeg" || ending == "JPEG") return LoadJPGFile(path);
    if (ending != "bmp" && ending != "BMP") {
        HX_LOG(LogError) << "File format " << ending << " unknown, trying BMP... " << std::endl;
    }
    return LoadBMPFile(path, stepX, stepY, invertAlpha);
}

}  // namespace hx
