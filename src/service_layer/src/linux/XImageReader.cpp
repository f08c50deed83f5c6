#include "linux/XImageReader.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shm.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "FullLog.h"
#include "linux/XlibTools.h"

namespace service_layer {

namespace {

// The minor opcode of MIT-SHM's GetImage request.
constexpr int kShmGetImage = 4;

// A banded read asks for bands of at least kBandBytes, and for at most
// kMaxBands of them: the caller's conversion of the last band is what is left
// once the server is done, and every band costs the server one request.
constexpr std::size_t kBandBytes = 128 * 1024;
constexpr std::size_t kMaxBands = 32;

// How long a banded read polls for a band's reply before it sleeps on the
// connection: a band takes the server tens of microseconds, and a reader
// that slept would be woken for each band, on the server's processor at
// that, where it would no longer convert beside the server.
constexpr std::chrono::microseconds kPollFor(200);

// The reply to cookie (or null, with error set when the server refused):
// polled for kPollFor, yielding the processor between polls (to the server
// itself where both share one), then waited for.
xcb_shm_get_image_reply_t* AwaitReply(xcb_connection_t* c, xcb_shm_get_image_cookie_t cookie,
                                      xcb_generic_error_t*& error) {
    const auto until = std::chrono::steady_clock::now() + kPollFor;
    do {
        void* reply = nullptr;
        if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error))
            return static_cast<xcb_shm_get_image_reply_t*>(reply);
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return xcb_shm_get_image_reply(c, cookie, &error);
}

}  // namespace

std::atomic<int> XImageReader::g_refuseBand{-1};

void XImageDeleter::operator()(XImage* image) const {
    // An image of the shared segment: its pixels and its segment record
    // belong to the reader.
    if (image->obdata) {
        image->data = nullptr;
        image->obdata = nullptr;
    }
    XDestroyImage(image);
}

struct XImageReader::Segment {
    XShmSegmentInfo info{};  // images made for the segment point here
    std::size_t bytes = 0;
};

XImageReader::XImageReader(XlibTools& tools)
    : mTools(tools), mMode(Mode::Unknown), mMajorOpcode(0), mSegment(new Segment), mGrowLogged(false) {}

XImageReader::~XImageReader() {
    hx::threading::Lock display(&mTools);
    Release();
}

bool XImageReader::Shared() const { return mMode == Mode::Shared; }

std::size_t XImageReader::SegmentBytes() const { return mSegment->bytes; }

void XImageReader::FallBack(const char* why) {
    mMode = Mode::Plain;
    HX_LOG(hx::LogWarning) << "X images: " << why << ", reading with XGetImage" << std::endl;
}

bool XImageReader::Offered() {
    if (mMode == Mode::Unknown) {
        int event = 0, error = 0;
        if (XShmQueryExtension(mTools.mDisplay) &&
            XQueryExtension(mTools.mDisplay, SHMNAME, &mMajorOpcode, &event, &error))
            mMode = Mode::Shared;
        else
            FallBack("the X server offers no MIT-SHM");
    }
    return mMode == Mode::Shared;
}

bool XImageReader::Attach(std::size_t bytes) {
    Display* d = mTools.mDisplay;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    XShmSegmentInfo next{};
    next.shmid = id;
    next.shmaddr = static_cast<char*>(address);
    next.readOnly = False;
    bool attached = false;
    {
        // A server on another host (or in another IPC namespace) refuses.
        XlibTools::XErrorTrap trap;
        if (XShmAttach(d, &next)) {
            XSync(d, False);
            attached = trap.count() == 0;
        }
    }
    // Both sides hold it now (or never will): it goes when they let go.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        return false;
    }
    Detach();
    mSegment->info = next;
    mSegment->bytes = bytes;
    return true;
}

void XImageReader::Detach() {
    XShmSegmentInfo& info = mSegment->info;
    if (!info.shmaddr) return;
    if (mTools.IsConnected()) {
        XShmDetach(mTools.mDisplay, &info);
        XSync(mTools.mDisplay, False);
    }
    shmdt(info.shmaddr);
    info = XShmSegmentInfo{};
    mSegment->bytes = 0;
}

void XImageReader::Release() { Detach(); }

bool XImageReader::Reserve(std::size_t bytes, std::size_t screenBytes) {
    if (bytes <= mSegment->bytes) return true;
    // The server addresses the segment with 32-bit offsets.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return false;
    const bool first = mSegment->bytes == 0;
    if (Attach(std::max(bytes, screenBytes))) return true;
    if (first) {
        FallBack("no shared-memory segment could be made");
    } else if (!mGrowLogged) {
        mGrowLogged = true;
        HX_LOG(hx::LogWarning) << "X images: the shared-memory segment could not grow to " << bytes
                               << " bytes, reading larger areas with XGetImage" << std::endl;
    }
    return false;
}

XImagePtr XImageReader::SharedImage(unsigned depth, unsigned width, unsigned height) {
    Display* d = mTools.mDisplay;
    const int screen = DefaultScreen(d);
    if (width == 0 || height == 0 || depth == 0 || depth != static_cast<unsigned>(DefaultDepth(d, screen)) ||
        !Offered())
        return XImagePtr();
    XImagePtr image(
        XShmCreateImage(d, DefaultVisual(d, screen), depth, ZPixmap, nullptr, &mSegment->info, width, height));
    if (!image) return image;
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
    // At least the screen's size, so that growing windows do not make a new
    // segment each time.
    const std::size_t screenBytes = static_cast<std::size_t>((image->bits_per_pixel + 7) / 8) *
                                    static_cast<std::size_t>(DisplayWidth(d, screen)) *
                                    static_cast<std::size_t>(DisplayHeight(d, screen));
    if (!Reserve(bytes, screenBytes)) return XImagePtr();
    image->data = mSegment->info.shmaddr;
    return image;
}

XImagePtr XImageReader::Read(unsigned long drawable, unsigned depth, int x, int y, unsigned width,
                             unsigned height) {
    if (!mTools.IsConnected()) {
        // The server is gone: what it held of the segment went with it.
        Detach();
        return XImagePtr();
    }
    Display* d = mTools.mDisplay;
    if (XImagePtr image = SharedImage(depth, width, height)) {
        {
            // A refusal is answered below, by XGetImage's own.
            XlibTools::XErrorTrap quiet(mMajorOpcode, kShmGetImage);
            if (XShmGetImage(d, drawable, image.get(), x, y, AllPlanes)) return image;
        }
        if (!mTools.IsConnected()) {
            Detach();
            return XImagePtr();
        }
        // MIT-SHM holds a window's area to the screen, where XGetImage reads
        // a redirected window whole, and a vanished window refuses both
        // ways: XGetImage has the last word.
    }
    return XImagePtr(XGetImage(d, drawable, x, y, width, height, AllPlanes, ZPixmap));
}

XImageReader::SharedRead XImageReader::ReadShared(unsigned long drawable, XImage& image, int x, int y,
                                                  const BandSink& sink) {
    xcb_connection_t* c = XGetXCBConnection(mTools.mDisplay);
    const unsigned height = static_cast<unsigned>(image.height);
    const std::size_t rowBytes = static_cast<std::size_t>(image.bytes_per_line);
    const std::size_t bands =
        std::max<std::size_t>(1, std::min<std::size_t>(rowBytes * height / kBandBytes, kMaxBands));
    const unsigned rows = static_cast<unsigned>((height + bands - 1) / bands);
    // Every band is asked for at once; the server writes them in order and
    // answers for each as soon as it is written, so that sink converts one
    // band while the server writes the next.
    xcb_shm_get_image_cookie_t cookies[kMaxBands];
    unsigned sent = 0;
    for (unsigned top = 0; top < height; top += rows, ++sent)
        cookies[sent] = xcb_shm_get_image(
            c, static_cast<xcb_drawable_t>(drawable), static_cast<std::int16_t>(x),
            static_cast<std::int16_t>(y + static_cast<int>(top)), static_cast<std::uint16_t>(image.width),
            static_cast<std::uint16_t>(std::min(rows, height - top)), 0xFFFFFFFFu, XCB_IMAGE_FORMAT_Z_PIXMAP,
            static_cast<xcb_shm_seg_t>(mSegment->info.shmseg), static_cast<std::uint32_t>(top * rowBytes));
    xcb_flush(c);
    SharedRead result = SharedRead::Done;
    unsigned band = 0;
    for (; band < sent; ++band) {
        // A refusal comes back in place of the reply, so the process's X
        // error handler never sees it; a broken connection gives neither.
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = AwaitReply(c, cookies[band], error);
        std::free(error);
        if (reply && static_cast<int>(band) == g_refuseBand.load()) {
            std::free(reply);
            reply = nullptr;
        }
        if (!reply) {
            result = SharedRead::Refused;
            ++band;
            break;
        }
        std::free(reply);
        const unsigned top = band * rows;
        XImage part = image;
        part.height = static_cast<int>(std::min(rows, height - top));
        part.data = image.data + top * rowBytes;
        if (!sink(part, static_cast<int>(top))) {
            result = SharedRead::Stopped;
            ++band;
            break;
        }
    }
    // The replies still due are dropped as they come.
    for (; band < sent; ++band) xcb_discard_reply(c, cookies[band].sequence);
    return result;
}

bool XImageReader::ReadInBands(unsigned long drawable, unsigned depth, int x, int y, unsigned width,
                               unsigned height, const BandSink& sink) {
    if (!mTools.IsConnected()) {
        Detach();
        return false;
    }
    Display* d = mTools.mDisplay;
    if (XImagePtr image = SharedImage(depth, width, height)) {
        switch (ReadShared(drawable, *image, x, y, sink)) {
            case SharedRead::Done:
                return true;
            case SharedRead::Stopped:
                return false;
            case SharedRead::Refused:
                break;
        }
        if (!mTools.IsConnected()) {
            Detach();
            return false;
        }
        // As in Read: XGetImage has the last word, over the whole area.
        if (g_refuseBand.load() >= 0) return false;
    }
    const XImagePtr image(XGetImage(d, drawable, x, y, width, height, AllPlanes, ZPixmap));
    return image && sink(*image, 0);
}

}  // namespace service_layer
