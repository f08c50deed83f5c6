// JPEG files through libjpeg (API 62). The codec reads and writes through
// two adapters onto hx::io::File; its errors jump back here and become error
// codes, so a damaged file never ends the process.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// After <cstdio>: the codec's header needs FILE and size_t.
#include <jpeglib.h>
#include <jerror.h>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "io/File.h"

namespace hx {

namespace {

const unsigned kBufferSize = 4096;

// The standard error manager with a fatal-error handler that logs the
// codec's message and jumps back to the setjmp of the running codec call.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr codec) {
    char message[JMSG_LENGTH_MAX];
    (*codec->err->format_message)(codec, message);
    HX_LOG(LogError) << "jpeg codec: " << message << std::endl;
    std::longjmp(reinterpret_cast<JpegErrorManager*>(codec->err)->jump, 1);
}

// Warnings go to the log, not to the standard error stream.
void jpegOutputMessage(j_common_ptr codec) {
    char message[JMSG_LENGTH_MAX];
    (*codec->err->format_message)(codec, message);
    HX_LOG(LogWarning) << "jpeg codec: " << message << std::endl;
}

void jpegEmitMessage(j_common_ptr codec, int level);

jpeg_error_mgr* initErrors(JpegErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegOutputMessage;
    errors.pub.emit_message = jpegEmitMessage;
    return &errors.pub;
}

}  // namespace

// The codec's source: reads the file in blocks of kBufferSize bytes. When the
// file has no more bytes it sets its error flag and hands the codec an
// end-of-image marker, so decoding ends instead of reading past the buffer.
struct HxIFileAdapter {
    jpeg_source_mgr pub;
    JOCTET buffer[kBufferSize];
    io::File* file;
    bool error;

    explicit HxIFileAdapter(io::File* f) : file(f), error(false) {
        pub.next_input_byte = buffer;
        pub.bytes_in_buffer = 0;
        pub.init_source = loader_init_source;
        pub.fill_input_buffer = loader_fill_input_buffer;
        pub.skip_input_data = loader_skip_input_data;
        pub.resync_to_restart = loader_resync_to_restart;
        pub.term_source = loader_term_source;
    }

    static HxIFileAdapter* self(j_decompress_ptr codec) { return reinterpret_cast<HxIFileAdapter*>(codec->src); }

    static void loader_init_source(j_decompress_ptr codec) {
        HxIFileAdapter* a = self(codec);
        a->pub.next_input_byte = a->buffer;
        a->pub.bytes_in_buffer = 0;
    }

    static boolean loader_fill_input_buffer(j_decompress_ptr codec) {
        HxIFileAdapter* a = self(codec);
        unsigned n = a->file->Read(a->buffer, kBufferSize);
        if (n == 0) {
            a->error = true;
            a->buffer[0] = 0xFF;
            a->buffer[1] = JPEG_EOI;
            n = 2;
        }
        a->pub.next_input_byte = a->buffer;
        a->pub.bytes_in_buffer = n;
        return TRUE;
    }

    static void loader_skip_input_data(j_decompress_ptr codec, long count) {
        HxIFileAdapter* a = self(codec);
        if (count <= 0) return;
        std::size_t k = static_cast<std::size_t>(count);
        while (k > a->pub.bytes_in_buffer) {
            k -= a->pub.bytes_in_buffer;
            loader_fill_input_buffer(codec);
            // At the end of the file only the end marker is left to read.
            if (a->error) return;
        }
        a->pub.next_input_byte += k;
        a->pub.bytes_in_buffer -= k;
    }

    static boolean loader_resync_to_restart(j_decompress_ptr codec, int desired) {
        self(codec)->error = true;
        return jpeg_resync_to_restart(codec, desired);
    }

    static void loader_term_source(j_decompress_ptr) {}
};

// The codec's destination: writes the file in blocks of kBufferSize bytes and
// sets its error flag when the file takes fewer bytes than given.
struct HxOFileAdapter {
    jpeg_destination_mgr pub;
    JOCTET buffer[kBufferSize];
    io::File* file;
    bool error;

    explicit HxOFileAdapter(io::File* f) : file(f), error(false) {
        pub.next_output_byte = buffer;
        pub.free_in_buffer = kBufferSize;
        pub.init_destination = saver_init_destination;
        pub.empty_output_buffer = saver_empty_output_buffer;
        pub.term_destination = saver_term_destination;
    }

    static HxOFileAdapter* self(j_compress_ptr codec) { return reinterpret_cast<HxOFileAdapter*>(codec->dest); }

    static void write(HxOFileAdapter* a, unsigned n) {
        if (n > 0 && a->file->Write(a->buffer, n) != n) a->error = true;
        a->pub.next_output_byte = a->buffer;
        a->pub.free_in_buffer = kBufferSize;
    }

    static void saver_init_destination(j_compress_ptr codec) {
        HxOFileAdapter* a = self(codec);
        a->pub.next_output_byte = a->buffer;
        a->pub.free_in_buffer = kBufferSize;
    }

    static boolean saver_empty_output_buffer(j_compress_ptr codec) {
        write(self(codec), kBufferSize);
        return TRUE;
    }

    static void saver_term_destination(j_compress_ptr codec) {
        HxOFileAdapter* a = self(codec);
        write(a, kBufferSize - static_cast<unsigned>(a->pub.free_in_buffer));
    }
};

namespace {

// The codec's messages. A scan that meets a marker before its data is
// complete (the file's data ends before its last row, and the codec would
// fill the rest with grey) counts as running out of data.
void jpegEmitMessage(j_common_ptr codec, int level) {
    if (level < 0 && codec->is_decompressor && codec->err->msg_code == JWRN_HIT_MARKER) {
        reinterpret_cast<HxIFileAdapter*>(reinterpret_cast<j_decompress_ptr>(codec)->src)->error = true;
    }
    // The standard handling: the first warning (and every one with tracing) goes to the log.
    if (level < 0) {
        if (codec->err->num_warnings == 0 || codec->err->trace_level >= 3) (*codec->err->output_message)(codec);
        ++codec->err->num_warnings;
    } else if (codec->err->trace_level >= level) {
        (*codec->err->output_message)(codec);
    }
}

// Stops the codec when the source has run out of data. The codec calls it
// between rows and, for a picture of several scans, between the rows it
// gathers before the first output row, so a file that ends early is refused
// as soon as its data is gone rather than after the whole picture is laid out.
void jpegProgress(j_common_ptr codec) {
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(codec);
    if (reinterpret_cast<HxIFileAdapter*>(decompress->src)->error) {
        HX_LOG(LogError) << "Error during jpg loading, dying" << std::endl;
        std::longjmp(reinterpret_cast<JpegErrorManager*>(codec->err)->jump, 1);
    }
}

// One decompression: the codec, its error manager and source, and the
// decoded rows. The codec is destroyed with the object.
class JpegReader {
public:
    explicit JpegReader(io::File* file) : mSource(file) {
        std::memset(&mCodec, 0, sizeof mCodec);
        mCodec.err = initErrors(mErrors);
        mProgress.progress_monitor = jpegProgress;
    }
    ~JpegReader() { jpeg_destroy_decompress(&mCodec); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Decodes the whole picture into pixels (alpha 0); an error code when
    // the codec fails, the data ends early or the picture is not in colour.
    // The decoded pixels grow block by block with the rows read, so a header
    // that claims more rows than the file holds costs no memory for them.
    // Only trivially destructible locals live here: the codec's errors
    // jump back to the setjmp.
    ErrorID Decode() {
        if (setjmp(mErrors.jump)) return hx_CouldNotReadFile;
        jpeg_create_decompress(&mCodec);
        mCodec.src = &mSource.pub;
        mCodec.progress = &mProgress;
        jpeg_read_header(&mCodec, TRUE);
        if (mCodec.num_components != 3 ||
            (mCodec.jpeg_color_space != JCS_YCbCr && mCodec.jpeg_color_space != JCS_RGB)) {
            HX_LOG(LogError) << "jpg loading: not a colour picture" << std::endl;
            return hx_CouldNotReadFile;
        }
        if (std::int64_t(mCodec.image_width) * mCodec.image_height > Bitmap::kMaxPixels) {
            HX_LOG(LogError) << "jpg loading: picture too large" << std::endl;
            return hx_CouldNotReadFile;
        }
        mCodec.out_color_space = JCS_RGB;
        jpeg_start_decompress(&mCodec);
        if (mCodec.output_components != 3) return hx_CouldNotReadFile;

        const std::size_t width = mCodec.output_width;
        const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockPixels / width);
        mRow.resize(3 * width);
        for (std::size_t y = 0; y < mCodec.output_height; ++y) {
            JSAMPROW row = mRow.data();
            const bool read = jpeg_read_scanlines(&mCodec, &row, 1) == 1;
            if (!read || mSource.error) {
                HX_LOG(LogError) << "Error during jpg loading, dying" << std::endl;
                return hx_CouldNotReadFile;
            }
            if (y % rowsPerBlock == 0) {
                mBlocks.emplace_back();
                mBlocks.back().reserve(std::min(rowsPerBlock, mCodec.output_height - y) * width);
            }
            std::vector<std::uint32_t>& block = mBlocks.back();
            for (std::size_t x = 0; x < width; ++x, row += 3) {
                block.push_back(std::uint32_t(row[0]) << 16 | std::uint32_t(row[1]) << 8 | row[2]);
            }
        }
        jpeg_finish_decompress(&mCodec);
        return NoError;
    }

    int Width() const { return static_cast<int>(mCodec.output_width); }
    int Height() const { return static_cast<int>(mCodec.output_height); }

    // Copies the decoded pixels, row after row, to out.
    void CopyTo(std::uint32_t* out) const {
        for (const std::vector<std::uint32_t>& block : mBlocks) out = std::copy(block.begin(), block.end(), out);
    }

private:
    // Pixels per block of decoded rows (4 MiB).
    static const std::size_t kBlockPixels = std::size_t(1) << 20;

    JpegErrorManager mErrors;
    jpeg_decompress_struct mCodec;
    jpeg_progress_mgr mProgress{};
    HxIFileAdapter mSource;
    std::vector<JSAMPLE> mRow;
    std::vector<std::vector<std::uint32_t>> mBlocks;
};

// One compression of a locked bitmap onto a file; the codec is destroyed
// with the object.
class JpegWriter {
public:
    explicit JpegWriter(io::File* file) : mDestination(file) {
        std::memset(&mCodec, 0, sizeof mCodec);
        mCodec.err = initErrors(mErrors);
    }
    ~JpegWriter() { jpeg_destroy_compress(&mCodec); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Encodes width x height pixels with the codec's defaults; an error code
    // when the codec fails or the file takes no more bytes. Only trivially
    // destructible locals live here: the codec's errors jump back to the setjmp.
    ErrorID Encode(const std::uint32_t* pixels, int width, int height) {
        mRow.resize(3 * static_cast<std::size_t>(width));
        if (setjmp(mErrors.jump)) return hx_CouldNotWriteFile;
        jpeg_create_compress(&mCodec);
        mCodec.dest = &mDestination.pub;
        mCodec.image_width = static_cast<JDIMENSION>(width);
        mCodec.image_height = static_cast<JDIMENSION>(height);
        mCodec.input_components = 3;
        mCodec.in_color_space = JCS_RGB;
        jpeg_set_defaults(&mCodec);
        jpeg_start_compress(&mCodec, TRUE);
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* in = pixels + static_cast<std::ptrdiff_t>(y) * width;
            JSAMPROW row = mRow.data();
            for (int x = 0; x < width; ++x) {
                row[3 * x] = static_cast<JSAMPLE>(in[x] >> 16);
                row[3 * x + 1] = static_cast<JSAMPLE>(in[x] >> 8);
                row[3 * x + 2] = static_cast<JSAMPLE>(in[x]);
            }
            jpeg_write_scanlines(&mCodec, &row, 1);
            if (mDestination.error) return writeError();
        }
        jpeg_finish_compress(&mCodec);
        return mDestination.error ? writeError() : NoError;
    }

private:
    static ErrorID writeError() {
        HX_LOG(LogError) << "Error during jpeg writing.." << std::endl;
        return hx_CouldNotWriteFile;
    }

    JpegErrorManager mErrors;
    jpeg_compress_struct mCodec;
    HxOFileAdapter mDestination;
    std::vector<JSAMPLE> mRow;
};

}  // namespace

ErrorID Bitmap::LoadJPGFile(const std::string& path) {
    io::File file(path, "rb");
    if (!file.IsOpen()) return hx_CouldNotOpenFile;
    threading::Lock guard(this);
    JpegReader reader(&file);
    const ErrorID result = reader.Decode();
    if (result != NoError) return result;
    if (!Init(reader.Width(), reader.Height())) return hx_CouldNotReadFile;
    reader.CopyTo(mPixels);
    m_hasTransparencyChannel = false;
    return NoError;
}

ErrorID Bitmap::SaveJPGFile(const std::string& path) const {
    threading::Lock guard(this);
    io::File file(path, "wb");
    if (!file.IsOpen()) return hx_CouldNotWriteFile;
    const ErrorID result = JpegWriter(&file).Encode(mPixels, GetWidth(), GetHeight());
    const bool closed = file.Close();
    return result == NoError && !closed ? hx_CouldNotWriteFile : result;
}

}  // namespace hx
