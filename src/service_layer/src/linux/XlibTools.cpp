/*
 * Keeps one X connection, the process's X error handling around it, and helpers for property
 * reads, window ancestry and image conversion. The property reads and the tree walk take the
 * object's own lock and then ask IsConnected, so a lost or closing connection ends in null or 0
 * instead of a request. X errors arrive in one handler, which books them in the calling thread's
 * innermost trap before it decides about logging. The image functions send nothing to the server:
 * they classify the XImage, check that it fits, and then convert or compare it under the bitmap's
 * lock.
 */
#include "linux/XlibTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ios>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace service_layer {

using hx::threading::Lock;

namespace {

// The innermost error trap of the calling thread.
thread_local XlibTools::XErrorTrap* tTrap = nullptr;

// XGetWindowProperty counts lengths in 32-bit units, so one read covers at most 4096 bytes of
// property data: 1024 items of format 32 or 4096 items of format 8.
constexpr long kPropertyUnits = 1024;

// Having a handler installed replaces Xlib's default one, which would end the process at the first
// error. Only an error that the innermost trap declared quiet stops at the first line; other
// errors are logged, whether a trap counted them or not. Xlib ignores the return value.
int XlibErrorHandler(Display* display, XErrorEvent* event) {
    if (XlibTools::XErrorTrap::Note(event->error_code, event->request_code, event->minor_code)) return 0;
    HX_LOG(hx::LogError) << "X11 Error happened" << std::endl;
    hx::FullLog(hx::LogError) << "Error Code    :" << static_cast<int>(event->error_code) << std::endl;
    hx::FullLog(hx::LogError) << "Minor Code    :" << static_cast<int>(event->minor_code) << std::endl;
    char text[1024];
    // Zeroed, and offered to XGetErrorText one byte short, so the text ends in a null byte
    // whatever is written.
    std::memset(text, 0, sizeof(text));
    {
        // The lock is recursive, so this also works when the error is delivered during an X call
        // of a thread that already holds it.
        Lock guard(XlibTools::GetSingletonPtr());
        XGetErrorText(display, event->error_code, text, sizeof(text) - 1);
    }
    hx::FullLog(hx::LogError) << "Error Text    :" << text << std::endl;
    return 0;
}

// At exit the X library frees its own locks while the timer thread may still
// be polling the connection: from then on the display lock stays taken, so
// no thread enters the X library through it again.
void StopXCallsAtExit() {
    XlibTools* tools = XlibTools::GetSingletonPtr();
    if (!tools) return;
    // Taking the lock first waits for a thread that is in the middle of a call under it. The mark
    // then makes IsConnected false for code that asks without this lock, such as the image
    // conversions, and for this thread, which could still enter the recursive lock.
    tools->acquire_write();
    tools->MarkClosing();
}

// Called once the connection broke; returning keeps the process alive, and
// the connection refuses every later request.
void XlibIOErrorExit(Display*, void* tools) { static_cast<XlibTools*>(tools)->MarkLost(); }

// The pixel layouts the conversions know.
enum class Layout { Straight, Reversed, Rgb565, Unsupported };

// The machine's byte order in the terms of XImage::byte_order. A compiler that does not define
// __BYTE_ORDER__ gets the little-endian value.
constexpr int kHostByteOrder =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    MSBFirst;
#else
    LSBFirst;
#endif

// The layout of image by depth, masks, pixel size and byte order. Packed
// 24-bit pixels and images in the other byte order are not read as if they
// were 32-bit host words.
Layout LayoutOf(const XImage& image) {
    if (image.byte_order != kHostByteOrder) return Layout::Unsupported;
    // Both depths are taken because only the 32-bit pixel size matters for reading; the top byte
    // is carried along unchanged by the copy and by Reverse.
    if ((image.depth == 24 || image.depth == 32) && image.bits_per_pixel == 32) {
        if (image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff)
            return Layout::Straight;
        // Red sits in the lowest byte here, so the pixel is the straight one with red and blue
        // exchanged.
        if (image.red_mask == 0xff && image.green_mask == 0xff00 && image.blue_mask == 0xff0000)
            return Layout::Reversed;
    }
    if (image.depth == 16 && image.bits_per_pixel == 16 && image.red_mask == 0xf800 && image.green_mask == 0x7e0 &&
        image.blue_mask == 0x1f)
        return Layout::Rgb565;
    return Layout::Unsupported;
}

void LogUnsupported(const XImage& image) {
    HX_LOG(hx::LogError) << "X11 Image format not supported" << std::endl;
    HX_LOG(hx::LogError) << "Depth: " << image.depth << std::endl;
    // std::hex stays in force on a stream until it is changed, hence the std::dec at the end.
    HX_LOG(hx::LogError) << "R/G/B Mask " << std::hex << image.red_mask << "/" << image.green_mask << "/"
                         << image.blue_mask << std::dec << std::endl;
}

// Both 32-bit layouts take 4 bytes. Unsupported would give 4 as well, so it has to be ruled out
// before the result means anything.
int BytesPerPixel(Layout layout) { return layout == Layout::Rgb565 ? 2 : 4; }

// True when image has pixel data whose rows hold at least width pixels and
// when it lies inside target at offset.
bool Fits(const XImage& image, Layout layout, const hx::Bitmap& target, const hx::Point& offset) {
    // Zero width or height passes; the row and pixel loops then have nothing to do.
    if (!image.data || image.width < 0 || image.height < 0) return false;
    // Worked out in 64 bits so that a huge width cannot overflow. A row of 100 pixels needs at
    // least 400 bytes in a 32-bit layout and 200 in Rgb565; more is allowed and counts as padding.
    if (static_cast<std::int64_t>(image.bytes_per_line) < static_cast<std::int64_t>(image.width) * BytesPerPixel(layout))
        return false;
    if (offset.x < 0 || offset.y < 0) return false;
    // The end may touch the border: an image 640 wide at x 1280 just fits a bitmap 1920 wide, at x
    // 1281 it does not.
    return static_cast<std::int64_t>(offset.x) + image.width <= target.GetWidth() &&
           static_cast<std::int64_t>(offset.y) + image.height <= target.GetHeight();
}

// The layout of image, or Unsupported after logging why it cannot be read
// into target at offset.
Layout CheckedLayout(const XImage& image, const hx::Bitmap& target, const hx::Point& offset) {
    const Layout layout = LayoutOf(image);
    // Tested before Fits, which needs the pixel size of a known layout. Both kinds of failure give
    // Unsupported, so callers have a single value to test.
    if (layout == Layout::Unsupported) {
        LogUnsupported(image);
        return layout;
    }
    if (!Fits(image, layout, target, offset)) {
        HX_LOG(hx::LogError) << "X11 Image does not fit the bitmap: " << image.width << "x" << image.height
                             << " at " << offset << ", " << image.bytes_per_line << " bytes per line" << std::endl;
        return Layout::Unsupported;
    }
    return layout;
}

// Exchanges the lowest and the third byte and keeps the other two: 0x11223344 becomes 0x11443322.
// Applying it twice gives the first value back.
inline std::uint32_t Reverse(std::uint32_t p) {
    return (p & 0xff00ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu);
}

// Moves each channel to the top of its 8 bits and leaves the low bits zero: 0xf800 becomes
// 0x00f80000 and 0xffff becomes 0x00f8fcf8. The top byte of the result is 0.
inline std::uint32_t From565(std::uint16_t p) {
    const std::uint32_t r = (p >> 11) << 3;
    const std::uint32_t g = ((p >> 5) & 0x3f) << 2;
    const std::uint32_t b = (p & 0x1f) << 3;
    return (r << 16) | (g << 8) | b;
}

// Converts every row of image into the pixels of target at offset.
void ConvertRows(const XImage& image, Layout layout, hx::Bitmap& target, const hx::Point& offset) {
    // GetPixels gives const access, hence the cast. The function checks nothing itself: its
    // callers hold the bitmap's lock and have passed the image through CheckedLayout, which keeps
    // the writes below inside the pixels.
    std::uint32_t* pixels = const_cast<std::uint32_t*>(target.GetPixels());
    // Bitmap rows follow each other without gaps, so the stride is the width in pixels, while
    // image rows lie bytes_per_line bytes apart.
    const std::size_t stride = static_cast<std::size_t>(target.GetWidth());
    const std::size_t width = static_cast<std::size_t>(image.width);
    for (int r = 0; r < image.height; ++r) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(image.data) +
                                   static_cast<std::size_t>(r) * static_cast<std::size_t>(image.bytes_per_line);
        // With offset (10, 2) and a bitmap 100 pixels wide, image row 0 starts at pixel 2 * 100 +
        // 10 = 210 and row 1 at 310.
        std::uint32_t* out = pixels + (static_cast<std::size_t>(offset.y) + r) * stride + offset.x;
        switch (layout) {
            case Layout::Straight:
                std::memcpy(out, row, width * 4);
                break;
            case Layout::Reversed:
                for (std::size_t c = 0; c < width; ++c) {
                    std::uint32_t p;
                    // Copied rather than read through a cast pointer, since image.data is a char
                    // buffer whose rows need not be aligned for wider types.
                    std::memcpy(&p, row + 4 * c, 4);
                    out[c] = Reverse(p);
                }
                break;
            case Layout::Rgb565:
                for (std::size_t c = 0; c < width; ++c) {
                    std::uint16_t p;
                    std::memcpy(&p, row + 2 * c, 2);
                    out[c] = From565(p);
                }
                break;
            case Layout::Unsupported:
                return;
        }
    }
}

}  // namespace

// ---- packages ----

XAtomPackage::XAtomPackage(unsigned char* data, unsigned long type, int format, unsigned long count)
    : mData(data), mSize(count * static_cast<unsigned long>(format) / 8), mType(type), mCount(count) {}

// The package owns the buffer, so a pointer taken from mData must not be used after the package is
// gone.
XAtomPackage::~XAtomPackage() {
    if (mData) XFree(mData);
}

XTextPropertyPackage::XTextPropertyPackage(char** list, unsigned long encoding, int count)
    : mList(list), mCount(count), mEncoding(encoding) {}

// XFreeStringList frees the strings together with the list, so a caller must copy what it wants to
// keep and free none of them itself.
XTextPropertyPackage::~XTextPropertyPackage() {
    Lock guard(XlibTools::GetSingletonPtr());
    if (mList) XFreeStringList(mList);
}

// ---- error trap ----

XlibTools::XErrorTrap::XErrorTrap() : XErrorTrap(-1, -1) {}

// Puts itself in front of the thread's current trap, so that the traps form a stack linked by
// mOuter. Opcodes in an error event are unsigned bytes, so the -1 of the default constructor
// matches no request.
XlibTools::XErrorTrap::XErrorTrap(int quietMajor, int quietMinor)
    : mOuter(tTrap), mCount(0), mFirstCode(0), mQuietMajor(quietMajor), mQuietMinor(quietMinor) {
    tTrap = this;
}

// Restoring the outer trap is right only when traps end in reverse order on the thread that made
// them, as local variables do. Xlib buffers requests and reports errors later, so a caller that
// wants the errors of its requests needs a round trip such as XSync before the trap ends.
XlibTools::XErrorTrap::~XErrorTrap() { tTrap = mOuter; }

bool XlibTools::XErrorTrap::Note(int code, int major, int minor) {
    XErrorTrap* trap = tTrap;
    if (!trap) return false;
    // The old count is tested, so only the first error sets the code; later ones just raise the
    // count.
    if (trap->mCount++ == 0) trap->mFirstCode = code;
    // Both opcodes have to match: a trap for major 130 and minor 1 still lets an error of 130 and
    // 2 be logged, though it counts both.
    return major == trap->mQuietMajor && minor == trap->mQuietMinor;
}

// ---- the connection ----

XlibTools::XlibTools() : mDisplay(nullptr), mLost(false) {
    // Has to run before the display is opened, so that Xlib sets up its locking for it.
    XInitThreads();
    mDisplay = XOpenDisplay(nullptr);
    // The object stays usable without a display: mDisplay remains null, IsConnected is false, and
    // no handler is installed.
    if (!mDisplay) {
        HX_LOG(hx::LogError) << "could not connect to XServer" << std::endl;
        return;
    }
    XSetErrorHandler(&XlibErrorHandler);
    // Unlike the error handler, which is one for the whole process, this one belongs to the
    // display and gets this as its argument, so the object must live as long as the connection.
    XSetIOErrorExitHandler(mDisplay, &XlibIOErrorExit, this);
    // atexit runs its functions in reverse order, so registering after XOpenDisplay puts this one
    // ahead of anything registered while the display was opened.
    std::atexit(&StopXCallsAtExit);
    // Only a probe: the property is read from the root window and dropped again. When it is
    // missing the log says so, and the connection is used all the same.
    Lock guard(this);
    std::unique_ptr<XAtomPackage> supported =
        WindowProperty(XDefaultRootWindow(mDisplay), "_NET_SUPPORTED", XA_ATOM, true);
    if (!supported) HX_LOG(hx::LogError) << "WindowProperty(_NET_SUPPORTED) returned an error!" << std::endl;
}

XlibTools::~XlibTools() {
    if (mDisplay) {
        // The inner block lets go of the guard before the object, which is itself the lock, is
        // taken apart.
        Lock guard(this);
        XCloseDisplay(mDisplay);
        mDisplay = nullptr;
    }
    ISingleton<XlibTools>* self = this;
    // Clears the singleton pointer only when it still names this object, so destroying one
    // instance does not unhook another.
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void XlibTools::MarkLost() {
    // exchange returns the old value, so only the call that turns the flag on logs. A break
    // noticed after MarkClosing is therefore silent, and nothing sets the flag back.
    if (!mLost.exchange(true, std::memory_order_acq_rel))
        HX_LOG(hx::LogError) << "connection to XServer lost" << std::endl;
}

void XlibTools::MarkClosing() { mLost.store(true, std::memory_order_release); }

void XlibTools::FixErrorHandler() {
    Lock guard(this);
    XSetErrorHandler(&XlibErrorHandler);
}

// Null stands for no connection, no name, a failed request, a missing property or one of another
// type. A property of the right type without items still gives a package, with mCount 0, so
// callers check the count before they read.
std::unique_ptr<XAtomPackage> XlibTools::WindowProperty(unsigned long window, const char* name, unsigned long type,
                                                        bool log) {
    Lock guard(this);
    if (!IsConnected() || !name) return nullptr;
    // False lets the server create an unknown atom, so a name not used before simply ends as a
    // missing property.
    const Atom atom = XInternAtom(mDisplay, name, False);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(mDisplay, window, atom, 0, kPropertyUnits, False, type, &actualType, &actualFormat,
                           &count, &left, &data) != Success)
        return nullptr;
    // From here the package owns data; the mismatch path below has to free it itself.
    if (actualType == type) return std::make_unique<XAtomPackage>(data, actualType, actualFormat, count);
    if (log) {
        HX_LOG(hx::LogError) << "Return format of XGetWindowProperty was diferrent from question, propertyName: "
                             << name << std::endl;
        hx::FullLog(hx::LogError) << "Return Format:    " << actualType << std::endl;
        hx::FullLog(hx::LogError) << "Requested Format: " << type << std::endl;
        hx::FullLog(hx::LogError) << "Window          : " << window << std::endl;
        // WindowName takes the lock again, which the recursive lock allows, and reads with logging
        // off, so a window without a name adds no further error lines.
        hx::FullLog(hx::LogError) << "Window Name     : " << WindowName(window) << std::endl;
    }
    if (data) XFree(data);
    return nullptr;
}

std::unique_ptr<XTextPropertyPackage> XlibTools::TextWindowProperty(unsigned long window, const char* name,
                                                                    bool log) {
    Lock guard(this);
    if (!IsConnected() || !name) return nullptr;
    const Atom atom = XInternAtom(mDisplay, name, False);
    XTextProperty property;
    std::memset(&property, 0, sizeof(property));
    if (!XGetTextProperty(mDisplay, window, &property, atom)) {
        if (log) HX_LOG(hx::LogError) << "XGetTextProperty generated error when going to get " << name << std::endl;
        return nullptr;
    }
    char** list = nullptr;
    int count = 0;
    const Status converted = XTextPropertyToStringList(&property, &list, &count);
    // The list holds copies of the strings, so the raw value can go at once, whether or not the
    // conversion worked.
    if (property.value) XFree(property.value);
    if (!converted) {
        if (log)
            HX_LOG(hx::LogError) << "XTextPropertyToStringList (PropertyName " << name << ", Window " << window
                                 << ") failed" << std::endl;
        return nullptr;
    }
    return std::make_unique<XTextPropertyPackage>(list, property.encoding, count);
}

std::string XlibTools::WindowName(unsigned long window) {
    std::unique_ptr<XTextPropertyPackage> name = TextWindowProperty(window, "WM_NAME", false);
    // An empty property converts successfully into no strings at all, so the count and the
    // pointers are tested as well.
    if (!name || name->mCount < 1 || !name->mList || !name->mList[0]) return std::string();
    return std::string(name->mList[0]);
}

// Climbs one parent per round under a single hold of the lock. For a window A inside a frame F on
// the root, the first query gives parent F, the second gives the root as the parent of F, and F is
// returned. The root itself has parent 0, so the next query fails and the result is 0, as it is
// when a window vanishes during the climb.
unsigned long XlibTools::SubRootHandle(unsigned long window) {
    Lock guard(this);
    if (!IsConnected()) return 0;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(mDisplay, window, &root, &parent, &children, &count);
        // Xlib allocates the child list although only the parent is wanted, so it is freed before
        // any of the exits.
        if (children) XFree(children);
        if (!ok) return 0;
        if (parent == root) return window;
        window = parent;
    }
}

int XlibTools::GetCurrentWorkspace() {
    XlibTools* tools = GetDynamicSingletonPtr();
    Lock guard(tools);
    if (!tools->IsConnected()) return 0;
    std::unique_ptr<XAtomPackage> desktop =
        tools->WindowProperty(XDefaultRootWindow(tools->mDisplay), "_NET_CURRENT_DESKTOP", XA_CARDINAL, true);
    if (!desktop || desktop->mCount < 1 || !desktop->mData) return 0;
    // Xlib hands out format-32 items as longs, 8 bytes each on 64-bit Linux, so the item must be
    // read as a long. Desktops are numbered from 0, so a caller cannot tell the first desktop from
    // a failed read.
    return static_cast<int>(reinterpret_cast<const long*>(desktop->mData)[0]);
}

// ---- image conversions ----

hx::ErrorID XlibTools::InsertXImage(const XImage& image, hx::Bitmap& target, const hx::Point& offset) {
    if (!IsConnected()) return hx::hx_NotSupportedFeature;
    // Held from the check to the last row, so the size that was checked is the size written to,
    // provided that others change the bitmap under this lock too.
    Lock guard(static_cast<const hx::threading::Lockable&>(target));
    const Layout layout = CheckedLayout(image, target, offset);
    if (layout == Layout::Unsupported) return hx::hx_NotSupportedFeature;
    ConvertRows(image, layout, target, offset);
    return hx::NoError;
}

hx::ErrorID XlibTools::FullCopyXImage(const XImage& image, hx::Bitmap& target) {
    if (!IsConnected()) return hx::hx_NotSupportedFeature;
    Lock guard(static_cast<const hx::threading::Lockable&>(target));
    const Layout layout = LayoutOf(image);
    if (layout == Layout::Unsupported) {
        LogUnsupported(image);
        return hx::hx_NotSupportedFeature;
    }
    // Asks for equal size, where CheckedLayout would accept a smaller image. What CheckedLayout
    // adds below is the test of the data pointer and the row length.
    if (image.width != target.GetWidth() || image.height != target.GetHeight()) {
        HX_LOG(hx::LogError) << "X11 Image does not fit the bitmap: " << image.width << "x" << image.height
                             << " into " << target.GetWidth() << "x" << target.GetHeight() << std::endl;
        return hx::hx_NotSupportedFeature;
    }
    if (CheckedLayout(image, target, hx::Point(0, 0)) == Layout::Unsupported) return hx::hx_NotSupportedFeature;
    // A width of 100 with 400 bytes per line is copied at once; with 416 the 16 bytes of padding
    // must stay out of the bitmap, so the rows go one by one. The product cannot overflow, because
    // Fits has shown that it is no larger than bytes_per_line.
    if (layout == Layout::Straight && image.bytes_per_line == image.width * 4) {
        // Rows without padding: one block.
        std::memcpy(const_cast<std::uint32_t*>(target.GetPixels()), image.data,
                    static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
        return hx::NoError;
    }
    ConvertRows(image, layout, target, hx::Point(0, 0));
    return hx::NoError;
}

hx::ErrorID XlibTools::CompareXImage(const XImage& image, hx::Bitmap& reference, const hx::Point& offset,
                                     hx::Region& changed, const hx::Point& tile) {
    if (!IsConnected()) return hx::hx_NotSupportedFeature;
    // Turns 16-bit images away, so that only the two 32-bit layouts reach the loops, which read 4
    // bytes per pixel.
    if (image.depth != 24 && image.depth != 32) {
        LogUnsupported(image);
        return hx::hx_NotSupportedFeature;
    }
    // The tile sizes are divisors below, so zero must not get through.
    if (tile.x < 1 || tile.y < 1) return hx::hx_NotSupportedFeature;
    Lock guard(static_cast<const hx::threading::Lockable&>(reference));
    const Layout layout = CheckedLayout(image, reference, offset);
    if (layout == Layout::Unsupported) return hx::hx_NotSupportedFeature;
    const bool straight = layout == Layout::Straight;
    const std::uint32_t* pixels = reference.GetPixels();
    const std::size_t stride = static_cast<std::size_t>(reference.GetWidth());
    // The loops include the quotient itself to reach a partial last tile: a width of 100 with
    // tiles of 32 gives columns 0 to 3, the last one 4 pixels wide. A width of 96 also reaches
    // column 3, which is then 0 wide and skipped.
    for (int ty = 0; ty <= image.height / tile.y; ++ty) {
        for (int tx = 0; tx <= image.width / tile.x; ++tx) {
            const int left = tx * tile.x;
            const int top = ty * tile.y;
            const int width = std::min(tile.x, image.width - left);
            const int height = std::min(tile.y, image.height - top);
            if (width <= 0 || height <= 0) continue;
            bool differs = false;
            // The first differing pixel settles the tile: the break leaves the row and the loop
            // condition leaves the tile.
            for (int y = top; y < top + height && !differs; ++y) {
                const unsigned char* row = reinterpret_cast<const unsigned char*>(image.data) +
                                           static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytes_per_line);
                const std::uint32_t* ref = pixels + (static_cast<std::size_t>(offset.y) + y) * stride + offset.x;
                for (int x = left; x < left + width; ++x) {
                    std::uint32_t p;
                    std::memcpy(&p, row + 4 * static_cast<std::size_t>(x), 4);
                    if (!straight) p = Reverse(p);
                    // Whole words are compared, top byte included, so the reference should hold
                    // pixels converted the same way, as InsertXImage leaves them.
                    if (p != ref[x]) {
                        differs = true;
                        break;
                    }
                }
            }
            // offset is used only to find the reference pixel, so a caller that wants bitmap
            // positions has to add it. The region is not emptied first: what it held before stays,
            // and NoError says only that the comparison ran.
            if (differs) changed.AddRect(hx::Rect(left, top, left + width, top + height));
        }
    }
    return hx::NoError;
}

}  // namespace service_layer
