// The recording movie beside its anchors, in one binary:
// - an idle frame (three listeners, nothing written) beside emitting the same
//   signal to three empty slots under a held lock;
// - a frame of 100 commands of 120 bytes beside appending the same text to a
//   std::string;
// - Stop of a recording with 100,000 index frames and a 2 MiB player file
//   beside zlib (level 4, window bits 14, memory level 7) deflating the same
//   index, metadata and player bytes.
//
// Pairs and goals (read by scripts/bench --report):
// | case                              | anchor                                  | measure | goal   |
// | BM_IdleFrame                      | BM_IdleFrameAnchor                      | time    | <= 2   |
// | BM_CommandFrame/iterations:5000   | BM_CommandFrameAnchor/iterations:5000   | time    | <= 3   |
// | BM_StopLongRecording/turns:5/iterations:3 | BM_StopLongRecordingAnchor/turns:5/iterations:3 | time | <= 1.2 |

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BoundedWait.h"
#include "delegate/SignalObserver.h"
#include "swf/SWF_Movie.h"
#include "threading/Lockable.h"

using service_layer::SWF_Movie;

namespace {

struct EmptySlots : hx::delegate::comfort::CallBack {
    ~EmptySlots() { disconnect_all(); }
    void OnFrame(SWF_Movie*, SWF_Movie::MovieEventType) {}
};

std::string TempFolder() {
    char path[] = "/tmp/recording_movie_bench_XXXXXX";
    const char* made = mkdtemp(path);
    return made ? std::string(made) + "/" : std::string("/tmp/");
}

void RemoveFolder(const std::string& folder) {
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}

hx::smart_ptr::Ptr<SWF_Movie> StartedMovie(const std::string& folder, const std::string& name) {
    hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(10, 4, 100000, 1024000, hx::io::Path(folder, false)));
    movie->SetClockRegistration(false);
    movie->Start(hx::io::Path(folder + name, true), hx::Point(1024, 768));
    return movie;
}

const std::string kCommand = [] {
    std::string c = "<call ref=\"_AbCdEfGhIjKlMnOp\" foo=\"SetPosFS\"><arg int=\"1024\"/><arg int=\"768\"/></call>";
    c.resize(120, ' ');
    return c;
}();

void BM_IdleFrame(benchmark::State& state) {
    const std::string folder = TempFolder();
    hx::smart_ptr::Ptr<SWF_Movie> movie = StartedMovie(folder, "idle.swf");
    EmptySlots slots[3];
    for (EmptySlots& s : slots) movie->mEndFrameSignal.connect(&s, &EmptySlots::OnFrame);
    {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
        movie->NextFrame(false, false);  // the first key frame
    }
    for (auto _ : state) {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    }
    movie->Stop();
    RemoveFolder(folder);
}
BENCHMARK(BM_IdleFrame);

void BM_IdleFrameAnchor(benchmark::State& state) {
    hx::threading::Lockable lock;
    hx::delegate::signal2<SWF_Movie*, SWF_Movie::MovieEventType> signal;
    EmptySlots slots[3];
    for (EmptySlots& s : slots) signal.connect(&s, &EmptySlots::OnFrame);
    for (auto _ : state) {
        hx::threading::Lock guard(lock);
        signal(nullptr, SWF_Movie::END_FRAME);
    }
}
BENCHMARK(BM_IdleFrameAnchor);

void BM_CommandFrame(benchmark::State& state) {
    const std::string folder = TempFolder();
    hx::smart_ptr::Ptr<SWF_Movie> movie = StartedMovie(folder, "commands.swf");
    for (auto _ : state) {
        hx::threading::Lock guard(movie->GetLock());
        for (int i = 0; i < 100; ++i) movie->AddXMLCommandToFrame(kCommand);
        movie->NextFrame(false, false);
    }
    movie->Stop();
    RemoveFolder(folder);
}
BENCHMARK(BM_CommandFrame)->Iterations(5000);

void BM_CommandFrameAnchor(benchmark::State& state) {
    std::string index;
    int frame = 0;
    for (auto _ : state) {
        std::string commands;
        for (int i = 0; i < 100; ++i) commands += kCommand;
        index += "<Frame  Frame=\"" + std::to_string(frame++) + "\">";
        index += commands;
        index += "</Frame>\n";
    }
    benchmark::DoNotOptimize(index.data());
}
BENCHMARK(BM_CommandFrameAnchor)->Iterations(5000);

constexpr int kIndexFrames = 100000;
constexpr std::size_t kPlayerBytes = 2u << 20;

std::string PlayerBytes() {
    std::string bytes(kPlayerBytes, '\0');
    std::uint32_t state = 7;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>((state >> 24) % 16 == 0 ? state >> 16 : state >> 29);
    }
    return bytes;
}

void BM_StopLongRecording(benchmark::State& state) {
    const std::string player = PlayerBytes();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = TempFolder();
        if (std::FILE* f = std::fopen((folder + SWF_Movie::kPlayerFileName).c_str(), "wb")) {
            std::fwrite(player.data(), 1, player.size(), f);
            std::fclose(f);
        }
        hx::smart_ptr::Ptr<SWF_Movie> movie = StartedMovie(folder, "long.swf");
        {
            hx::threading::Lock guard(movie->GetLock());
            for (int f = 0; f < kIndexFrames; ++f) {
                movie->AddXMLCommandToFrame("<c/>");
                movie->NextFrame(false, false);
            }
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(movie->Stop());
        state.PauseTiming();
        RemoveFolder(folder);
        state.ResumeTiming();
    }
}

void BM_StopLongRecordingAnchor(benchmark::State& state) {
    std::string bytes;
    for (int f = 0; f < kIndexFrames; ++f) bytes += "<Frame  Frame=\"" + std::to_string(f) + "\"><c/></Frame>\n";
    bytes += std::string(300, 'm');  // the metadata
    bytes += PlayerBytes();
    std::vector<Bytef> out(compressBound(static_cast<uLong>(bytes.size())));
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        deflateEnd(&z);
    }
}

// Stop writes its files to the disk, whose speed swings with the machine's
// state: Stop and its anchor take turns, five runs of three each.
const int kStopTurns = bench::RegisterTurns<BM_StopLongRecording, BM_StopLongRecordingAnchor>(
    "BM_StopLongRecording/turns:5", "BM_StopLongRecordingAnchor/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Iterations(3)->Unit(benchmark::kMillisecond); });

}  // namespace
