#pragma once
// The MIT-SHM anchor of the capture benchmarks: times XShmGetImage of a
// width x height area of a drawable into one attached shared-memory image,
// alone or followed by a row copy of the pixels into a bitmap (the work a
// grab does that hands its caller a bitmap).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "graphic/Bitmap.h"
#include "linux/XlibTools.h"

namespace bench_anchor {

// Runs the benchmark loop: each iteration reads (x, y, width, height) of
// drawable and, with a target, copies the rows to (x, y) of it (a bitmap
// that holds the area, of the screen's 32-bit pixel layout). Skips when the
// server has no MIT-SHM.
inline void XShmGetImageLoop(benchmark::State& state, service_layer::XlibTools& tools, Drawable drawable, int x,
                             int y, int width, int height, hx::Bitmap* target = nullptr) {
    hx::threading::Lock display(&tools);
    Display* d = tools.mDisplay;
    if (!XShmQueryExtension(d)) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)),
                                    ZPixmap, nullptr, &info, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(d, &info);
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    for (auto _ : state) {
        if (!XShmGetImage(d, drawable, image, x, y, AllPlanes)) state.SkipWithError("XShmGetImage");
        benchmark::DoNotOptimize(image->data);
        if (!target) continue;
        for (int row = 0; row < height; ++row)
            std::memcpy(target->GetPixels() + static_cast<std::ptrdiff_t>(y + row) * target->GetWidth() + x,
                        image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                        static_cast<std::size_t>(width) * 4);
        benchmark::DoNotOptimize(target->GetPixels());
    }
    XShmDetach(d, &info);
    XSync(d, False);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(width) * height * 4);
}

}  // namespace bench_anchor
