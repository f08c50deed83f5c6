// The texture grid's uploads against the same glTexSubImage2D calls issued
// directly, and the post-to-run latency of the GTK thread against a
// condition-variable hand-off between two plain threads; under a private
// Xvfb with Mesa's llvmpipe.
//
// Expected: a full 1920 x 1080 upload (40 tiles) within 1.2 x the direct
// calls; one changed 64 x 64 area costs one tile's upload; a posted call
// starts within the loop's 1 ms pause (per-sample median p50_us under
// 2 ms, 99th percentile p99_us reported beside it). The changed area's
// anchor finds the tiles it touches as the grid must (a test of each of the
// 40 tiles), then uploads them; the anchor that uploads a tile known
// beforehand does less and is kept, report only (the grid's 40 region
// tests and bitmap lock are about 0.2 % of its instructions, the upload
// the rest). The changed area and its anchor take turns, five runs each,
// and the report takes the medians: one run of either swung by 5 % either
// way from run to run, as much as the goal allows.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                          | anchor                                            | measure | goal   |
// | BM_GridFullUpload                             | BM_DirectFullUpload                               | time    | <= 1.2 |
// | BM_GridChangedArea64/turns:5                  | BM_DirectChangedTiles/turns:5                     | time    | <= 1.05 |
// | BM_GridChangedArea64/turns:5                  | BM_DirectOneTile                                  | time    | -      |
// | BM_GTKPostLatency/iterations:1000/manual_time | -                                                 | p50_us  | < 2000 |
// | BM_GTKPostLatency/iterations:1000/manual_time | BM_CondvarPostLatency/iterations:1000/manual_time | p99_us  | -      |

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include "../tests/service_layer/applicationsharing/GlxWindow.h"
#include "BoundedWait.h"
#include "LatencyAnchors.h"
#include "XServer.h"
#include "applicationsharing/GLBitmapTex.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "linux/GTKMessageLoop.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 256;

// One GL context, the frame and a grid over it, made on first use.
struct Scene {
    hx_test::GlxWindow window;
    hx::smart_ptr::Ptr<hx::Bitmap> frame;
    service_layer::GLBitmapTex* grid;
    std::vector<GLuint> direct;  // the anchor's own textures, one per tile

    Scene() : window(64, 64), frame(hx_test::Picture(kWidth, kHeight)), grid(nullptr) {
        window.MakeCurrent();
        grid = new service_layer::GLBitmapTex(frame, kTile, kTile);
        direct.resize(static_cast<std::size_t>(grid->GetCount()));
        glGenTextures(grid->GetCount(), direct.data());
        const std::vector<std::uint32_t> zeros(kTile * kTile, 0u);
        for (GLuint name : direct) {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTile, kTile, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
        }
        glFinish();
    }
};

Scene& TheScene() {
    static Scene* scene = (hx_test::UseXServer(), new Scene);
    return *scene;
}

// The direct calls: the same unpack state, tiles and formats as the grid's.
void UploadDirect(Scene& s, int columns, int rows) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kWidth);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
    const std::uint32_t* pixels = s.frame->GetPixels();
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < rows; ++j) {
            const hx::Rect tile = s.grid->TileRect(i, j);
            glBindTexture(GL_TEXTURE_2D, s.direct[static_cast<std::size_t>(i + j * s.grid->GetColumns())]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tile.Width(), tile.Height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
                            pixels + static_cast<std::ptrdiff_t>(tile.top) * kWidth + tile.left);
        }
    }
}

void BM_GridFullUpload(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.grid->Update();
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_GridFullUpload)->Unit(benchmark::kMillisecond);

void BM_DirectFullUpload(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        UploadDirect(s, s.grid->GetColumns(), s.grid->GetRows());
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_DirectFullUpload)->Unit(benchmark::kMillisecond);

void BM_GridChangedArea64(benchmark::State& state) {
    Scene& s = TheScene();
    const hx::Region changed(hx::Rect(600, 300, 664, 364));
    for (auto _ : state) {
        s.grid->Update(changed);
        glFinish();
    }
}

void BM_DirectOneTile(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        UploadDirect(s, 1, 1);
        glFinish();
    }
}
BENCHMARK(BM_DirectOneTile)->Unit(benchmark::kMicrosecond);

// The direct calls for the tiles a 64 x 64 change touches, found by testing
// every tile's rectangle against it.
void BM_DirectChangedTiles(benchmark::State& state) {
    Scene& s = TheScene();
    const hx::Rect changed(600, 300, 664, 364);
    const std::uint32_t* pixels = s.frame->GetPixels();
    for (auto _ : state) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, kWidth);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
        for (int i = 0; i < s.grid->GetColumns(); ++i) {
            for (int j = 0; j < s.grid->GetRows(); ++j) {
                const hx::Rect tile = s.grid->TileRect(i, j);
                if (tile.right <= changed.left || changed.right <= tile.left || tile.bottom <= changed.top ||
                    changed.bottom <= tile.top)
                    continue;
                glBindTexture(GL_TEXTURE_2D, s.direct[static_cast<std::size_t>(i + j * s.grid->GetColumns())]);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tile.Width(), tile.Height(), GL_BGRA,
                                GL_UNSIGNED_INT_8_8_8_8, pixels + static_cast<std::ptrdiff_t>(tile.top) * kWidth + tile.left);
            }
        }
        glFinish();
    }
}

const int kChangedAreaTurns = bench::RegisterTurns<BM_GridChangedArea64, BM_DirectChangedTiles>(
    "BM_GridChangedArea64/turns:5", "BM_DirectChangedTiles/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); });

// ---- post-to-run latency ----

bench::Flag g_ran;
void MarkRan(long v) { g_ran.Set(v); }

void BM_GTKPostLatency(benchmark::State& state) {
    hx_test::UseXServer();
    service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetDynamicSingletonPtr();
    bench::TimeHandOffs(state, g_ran, [loop](long v) { loop->Execute(&MarkRan, v); });
}
BENCHMARK(BM_GTKPostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_CondvarPostLatency(benchmark::State& state) {
    static bench::CondvarQueue queue;
    bench::Flag ran;
    bench::TimeHandOffs(state, ran, [&ran](long v) { queue.Post([&ran, v] { ran.Set(v); }); });
}
BENCHMARK(BM_CondvarPostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
