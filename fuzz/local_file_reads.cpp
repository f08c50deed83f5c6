// Reading a file embedded in the executable through LocalFile: the fuzzer
// picks the file and a sequence of seeks (any origin, any 64-bit offset)
// and reads (any count). Every read gives exactly the file's bytes at the
// position, never more than are left, and moves the position by its count;
// a seek before the start or past the 32-bit range is refused and moves
// nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/EmbeddedAssets.h"
#include "io/LocalFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int count = 0;
    char** names = nullptr;
    list_embedded(&count, &names);
    if (size < 1 || count <= 0 || !names) return 0;
    const int index = data[0] % count;
    void* bytes = nullptr;
    unsigned int length = 0;
    if (!names[index] || get_embedded(index, &bytes, &length) != 0) abort();
    const unsigned char* file = static_cast<const unsigned char*>(bytes);

    hx::io::LocalFile reader;
    if (reader.Open(names[index]) != hx::NoError || reader.Size() != length || reader.Position() != 0) abort();
    std::vector<unsigned char> buffer;
    for (std::size_t at = 1; size - at >= 9; at += 9) {
        std::int64_t value;
        std::memcpy(&value, data + at + 1, sizeof value);
        const std::int32_t before = reader.Position();
        if (data[at] & 1) {
            const hx::io::SEEK_MODE origin = static_cast<hx::io::SEEK_MODE>((data[at] >> 1) % 4);
            const std::int64_t base = origin == hx::io::SEEK_MODE_BEGIN     ? 0
                                      : origin == hx::io::SEEK_MODE_END     ? static_cast<std::int64_t>(length)
                                      : origin == hx::io::SEEK_MODE_CURRENT ? before
                                                                            : before;
            const long offset = origin > hx::io::SEEK_MODE_END ? 0 : static_cast<long>(value);
            const __int128 target = static_cast<__int128>(base) + offset;
            const bool valid = target >= 0 && target <= INT32_MAX;
            const hx::ErrorID result = reader.Seek(static_cast<long>(value), origin);
            if ((result == hx::NoError) != valid) abort();
            if (reader.Position() != (valid ? static_cast<std::int32_t>(target) : before)) abort();
        } else {
            const unsigned wanted = static_cast<unsigned>(value) % (length + 64u);
            buffer.assign(wanted + 1, 0xEE);
            const unsigned got = reader.Read(buffer.data(), wanted);
            const std::int64_t left = static_cast<std::int64_t>(length) - before;
            const unsigned expected = left <= 0 ? 0 : static_cast<unsigned>(std::min<std::int64_t>(left, wanted));
            if (got != expected || buffer[wanted] != 0xEE) abort();
            if (got && std::memcmp(buffer.data(), file + before, got) != 0) abort();
            if (reader.Position() != before + static_cast<std::int32_t>(got)) abort();
        }
    }
    return 0;
}
