// Seeds for color_filter_wire: filters written by ColorFilter::WriteWire.
#include <string>

#include "../FuzzSupport.h"
#include "graphic/ColorFilter.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The filters run from the default one to one with eight different arguments, so that
    // exchanged fields would be noticed.
    const hx::ColorFilter filters[] = {hx::ColorFilter(), hx::ColorFilter(10, 1.0f, -5), hx::ColorFilter(0, 0.5f, 0, 2.0f),
                                       hx::ColorFilter(1, 0.25f, 2, 1.5f, 3, 0.75f, 4, 3.0f)};
    int n = 0;
    for (const hx::ColorFilter& f : filters) {
        // The buffer has room for the largest form, and only the size WriteWire returns goes into
        // the seed.
        std::uint8_t out[hx::ColorFilter::kMaxWireSize];
        const std::size_t size = f.WriteWire(out);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), std::string(reinterpret_cast<char*>(out), size));
    }
    return 0;
}
