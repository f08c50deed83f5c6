// The tray's pictures: LoadPixbuf of the three embedded tray pictures (the
// BMP read through the file layer, the red-blue swap and the copy into a
// pixbuf) beside GdkPixbuf's own BMP loader decoding the same embedded
// bytes into a pixbuf.
//
// Pairs and goals (read by scripts/bench --report):
// | case          | anchor         | measure | goal   |
// | LoadPixbufOurs | LoadPixbufGdk | time    | <= 1.0 |

#include <benchmark/benchmark.h>
#include <gdkmm/pixbufloader.h>
#include <gdkmm/wrap_init.h>
#include <glibmm/init.h>

#include <string>
#include <vector>

#include "TrayGui.h"
#include "io/File.h"

namespace {

const char* const kBenchTrayPictures[] = {"assets/state_offline/appIcon_48.bmp", "assets/state_online/appIcon_48.bmp",
                                          "assets/state_normal/appIcon_48.bmp"};

void InitGdkmm() {
    static const bool done = [] {
        Glib::init();
        Gdk::wrap_init();
        return true;
    }();
    (void)done;
}

void LoadPixbufOurs(benchmark::State& state) {
    InitGdkmm();
    for (auto _ : state) {
        for (const char* path : kBenchTrayPictures) {
            Glib::RefPtr<Gdk::Pixbuf> pixbuf = TrayGui::LoadPixbuf(path);
            if (!pixbuf) state.SkipWithError("no picture");
            benchmark::DoNotOptimize(pixbuf->get_pixels());
        }
    }
}

void LoadPixbufGdk(benchmark::State& state) {
    InitGdkmm();
    std::vector<std::string> files;
    for (const char* path : kBenchTrayPictures) {
        hx::io::File file;
        if (!file.Open(path, "rb")) state.SkipWithError("no embedded picture");
        std::string bytes(static_cast<std::size_t>(file.Length()), '\0');
        file.Read(&bytes[0], static_cast<unsigned>(bytes.size()));
        files.push_back(bytes);
    }
    for (auto _ : state) {
        for (const std::string& bytes : files) {
            Glib::RefPtr<Gdk::PixbufLoader> loader = Gdk::PixbufLoader::create("bmp");
            loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
            loader->close();
            benchmark::DoNotOptimize(loader->get_pixbuf()->get_pixels());
        }
    }
}

BENCHMARK(LoadPixbufOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadPixbufGdk)->Unit(benchmark::kMicrosecond);

}  // namespace
