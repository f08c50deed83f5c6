#include "linux/XImageReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "FullLog.h"
#include "linux/XlibTools.h"

namespace service_layer {

namespace {

// The minor opcode of MIT-SHM's GetImage request.
constexpr int kShmGetImage = 4;

}  // namespace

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

XImagePtr XImageReader::Read(unsigned long drawable, unsigned depth, int x, int y, unsigned width,
                             unsigned height) {
    if (!mTools.IsConnected()) {
        // The server is gone: what it held of the segment went with it.
        Detach();
        return XImagePtr();
    }
    Display* d = mTools.mDisplay;
    const int screen = DefaultScreen(d);
    if (width > 0 && height > 0 && depth != 0 && depth == static_cast<unsigned>(DefaultDepth(d, screen)) &&
        Offered()) {
        XImagePtr image(XShmCreateImage(d, DefaultVisual(d, screen), depth, ZPixmap, nullptr, &mSegment->info,
                                        width, height));
        if (image) {
            const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
            // At least the screen's size, so that growing windows do not make
            // a new segment each time.
            const std::size_t screenBytes = static_cast<std::size_t>((image->bits_per_pixel + 7) / 8) *
                                            static_cast<std::size_t>(DisplayWidth(d, screen)) *
                                            static_cast<std::size_t>(DisplayHeight(d, screen));
            if (Reserve(bytes, screenBytes)) {
                image->data = mSegment->info.shmaddr;
                {
                    // A refusal is answered below, by XGetImage's own.
                    XlibTools::XErrorTrap quiet(mMajorOpcode, kShmGetImage);
                    if (XShmGetImage(d, drawable, image.get(), x, y, AllPlanes)) return image;
                }
                if (!mTools.IsConnected()) {
                    Detach();
                    return XImagePtr();
                }
                // MIT-SHM holds a window's area to the screen, where
                // XGetImage reads a redirected window whole, and a vanished
                // window refuses both ways: XGetImage has the last word.
            }
        }
    }
    return XImagePtr(XGetImage(d, drawable, x, y, width, height, AllPlanes, ZPixmap));
}

}  // namespace service_layer
