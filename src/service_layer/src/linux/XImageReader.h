#pragma once
// Reads rectangles of drawables of the shared display into X images. Where
// the X server offers MIT-SHM, the server writes the pixels straight into one
// shared-memory segment that the reader owns: made on the first read (at
// least the size of the screen), made again when an area does not fit,
// given back by Release and by the destructor, and marked for removal as
// soon as both sides have attached it, so that it vanishes with the last of
// them (a killed process, a server that went away) and never outlives both.
// Without MIT-SHM, for a drawable of another depth than the screen's, or
// when no segment can be made, a read is an XGetImage; the switch is logged
// once per reader.
//
// ReadInBands hands a caller the pixels while the server still writes: the
// area is asked for as bands of rows, all requested at once, and each band
// goes to the caller as soon as the server has written it, so that the
// caller's copy out of the segment runs beside the server's copy into it
// instead of after it. The reader polls for each band's reply for a moment
// (yielding the processor between polls) before it sleeps on the
// connection, so that it is not woken once per band.
//
// Every call is made under the display lock (XlibTools).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

struct _XImage;

namespace service_layer {

class XlibTools;

// Frees an image that XImageReader::Read returned (its pixels too, unless
// they lie in the shared segment).
struct XImageDeleter {
    void operator()(_XImage* image) const;
};
typedef std::unique_ptr<_XImage, XImageDeleter> XImagePtr;

class XImageReader {
public:
    // Tests: n >= 0 refuses band n of every banded read, and the plain read
    // that follows it, as a server does whose screen shrank below the area
    // part way; -1 (the default) refuses nothing.
    static std::atomic<int> g_refuseBand;

    explicit XImageReader(XlibTools& tools);
    ~XImageReader();
    XImageReader(const XImageReader&) = delete;
    XImageReader& operator=(const XImageReader&) = delete;

    // Reads the width x height area at (x, y) of drawable, whose depth is
    // depth (0 when unknown, which reads with XGetImage). An area the server
    // refuses through the segment is read again with XGetImage, so that the
    // result is XGetImage's: null when that refuses too (the error has
    // reached the process's X error handler). An image in the shared segment
    // holds its pixels until the next Read or Release only.
    XImagePtr Read(unsigned long drawable, unsigned depth, int x, int y, unsigned width, unsigned height);
    // Receives rows [top, top + band.height) of the area as an image of
    // their own (valid during the call only); returns false to stop the read.
    typedef std::function<bool(const _XImage& band, int top)> BandSink;
    // Reads what Read reads and hands it to sink: through the segment as
    // bands of rows in order, without it as one image. When the segment
    // read is refused part way, the whole area is read again with XGetImage
    // and given to sink as one image (rows 0 on), so that sink sees
    // XGetImage's pixels last. True once every row has reached sink; false
    // when the read was refused (sink may have seen leading bands) or sink
    // stopped it.
    bool ReadInBands(unsigned long drawable, unsigned depth, int x, int y, unsigned width, unsigned height,
                     const BandSink& sink);
    // Gives the segment back: detached at the server while the connection
    // works, always on this side.
    void Release();

    // True once reads go through a shared segment; false before the first
    // read and after the switch to XGetImage.
    bool Shared() const;
    // The size of the current segment in bytes; 0 without one.
    std::size_t SegmentBytes() const;

private:
    struct Segment;
    enum class SharedRead { Done, Stopped, Refused };

    // The image of a width x height area in the segment, the segment grown
    // to hold it; null when the area is not read through the segment.
    XImagePtr SharedImage(unsigned depth, unsigned width, unsigned height);
    // Reads the area into image (in the segment) band by band, each band
    // handed to sink once the server has written it.
    SharedRead ReadShared(unsigned long drawable, _XImage& image, int x, int y, const BandSink& sink);

    // Whether the server offers MIT-SHM (asked once).
    bool Offered();
    // Makes sure the segment holds bytes (at least screenBytes when a new
    // one is made); false, with the old one kept, when none can be made.
    bool Reserve(std::size_t bytes, std::size_t screenBytes);
    // Replaces the segment by one of bytes; false (the old one kept) when
    // none can be made.
    bool Attach(std::size_t bytes);
    void Detach();
    // Switches to XGetImage for good, with one log line.
    void FallBack(const char* why);

    XlibTools& mTools;
    enum class Mode { Unknown, Shared, Plain };
    Mode mMode;
    int mMajorOpcode;  // of MIT-SHM
    std::unique_ptr<Segment> mSegment;
    bool mGrowLogged;
};

}  // namespace service_layer
