#include "unix/MouseCursorBitmap_unix.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "FullLog.h"
#include "io/LocalFile.h"

namespace service_layer {

const char* const MouseCursorBitmap::kPictureName = "assets/StandardMouseCursor.bmp";

namespace {

bool g_useEmbedded = true;
std::string g_installDirectory;  // empty: the executable's folder

// The folder of the running executable, with a trailing "/"; empty when
// the system does not tell.
std::string ExecutableDirectory() {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return std::string();
    const std::string exe(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// Reads the picture into picture: the embedded copy when there is one,
// otherwise the copy in the install folder, by its absolute path.
hx::ErrorID LoadPicture(hx::Bitmap& picture) {
    const std::string name = MouseCursorBitmap::kPictureName;
    hx::ErrorID rc;
    if (g_useEmbedded && hx::io::LocalFile::Exists(name) > 0) {
        // Mode "r" of the file layer opens the embedded copy first.
        rc = picture.LoadBMPFile(name, 1, 1, false);
    } else {
        std::string folder = g_installDirectory.empty() ? ExecutableDirectory() : g_installDirectory;
        if (folder.empty() || folder[0] != '/') return hx::hx_CouldNotOpenFile;
        if (folder.back() != '/') folder += '/';
        rc = picture.LoadBMPFile(folder + name, 1, 1, false);
    }
    if (rc == hx::NoError &&
        (picture.GetWidth() > MouseCursorBitmap::kMaxSide || picture.GetHeight() > MouseCursorBitmap::kMaxSide)) {
        rc = hx::hx_CouldNotReadFile;
    }
    return rc;
}

}  // namespace

MouseCursorBitmap::MouseCursorBitmap() { Init(); }

MouseCursorBitmap::~MouseCursorBitmap() {}

void MouseCursorBitmap::SetSourcesForTesting(bool useEmbedded, const std::string& installDirectory) {
    g_useEmbedded = useEmbedded;
    g_installDirectory = installDirectory;
}

void MouseCursorBitmap::Init() {
    hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(0, 0, false));
    if (LoadPicture(*picture) != hx::NoError) {
        HX_LOG(hx::LogError) << " Loading " << kPictureName << " failed; using empty Bitmap" << std::endl;
        picture = new hx::Bitmap(32, 32, false);
        // Fully transparent, so the substitute draws nothing rather than
        // whatever the new pixel memory held.
        std::uint32_t* pixels = picture->GetPixels();
        if (pixels) std::fill(pixels, pixels + 32 * 32, 0xFF000000u);
    }
    mCursorBitmap = picture;
}

hx::smart_ptr::Ptr<hx::Bitmap> MouseCursorBitmap::GetCursor(InputEvents::MOUSE_SHAPE_NAME) const {
    return mCursorBitmap;
}

hx::Point MouseCursorBitmap::GetOffset(InputEvents::MOUSE_SHAPE_NAME) const { return hx::Point(0, 0); }

hx::Point MouseCursorBitmap::GetSize(InputEvents::MOUSE_SHAPE_NAME) const {
    return hx::Point(mCursorBitmap->GetWidth(), mCursorBitmap->GetHeight());
}

hx::Rect MouseCursorBitmap::CalcMouseRect(hx::Point position, InputEvents::MOUSE_SHAPE_NAME shape) const {
    const hx::Point size = GetSize(shape);
    // A place at the far end of the int range ends the rectangle there
    // rather than overflowing.
    auto end = [](int from, int length) {
        return static_cast<int>(
            std::min<long long>(static_cast<long long>(from) + length, std::numeric_limits<int>::max()));
    };
    return hx::Rect(position.x, position.y, end(position.x, size.x), end(position.y, size.y));
}

}  // namespace service_layer
