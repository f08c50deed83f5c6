// The tray client's start: from the exec of the program until trayer has
// embedded its icon (a window of the program mapped under trayer's), each
// program under an Xvfb of its own with openbox and trayer:
//  - BM_VelmoraStart: the program velmora itself, in a fresh folder (no
//    settings file, so the defaults), ended with SIGTERM after each start;
//  - BM_Anchor_StatusIconStart: this binary as a minimal gtkmm program
//    (--status-icon: Gtk::Main, one Gtk::StatusIcon of a 48x48 picture,
//    the main loop);
//  - BM_VelmoraStartTimingDump: this binary as the tray client
//    (--tray-client: velmora's TrayClientApp, Init and Run(true), with a
//    command thread), asked for the "StartUpTiming" dump once its icon is
//    embedded and ended through its Quit signal. The first run's dump is
//    printed on standard error; the counters give exec to main, and from
//    main the service layer's start, Run (the start-up machine's first
//    point) and the embedding (the dump's last point, asked once the icon
//    was seen embedded).
// The time is taken by polling trayer's window tree every millisecond
// from this process, the same for every case.
//  - BM_VelmoraIdleCpu: velmora started as above and left offline, its
//    processor time (all threads, user and system) over 30 s once its icon
//    is embedded, as core_percent (100 is one core busy); beside
//    BM_Anchor_StatusIconIdleCpu, the minimal status-icon program measured
//    alike. Goal: at most 0.5 % of a core;
//  - BM_VelmoraSessionIdleCpu: the same at rest in a session where nobody
//    shows: the session-server stand-in (standalone mode) and two tray
//    clients, each this binary as the tray client (--tray-client, whose
//    command thread sleeps in a read) under a display of its own; Alice
//    makes a session, Bob enters it, both are online; then their processor
//    time over 30 s as core_percent (Alice) and partner_core_percent (Bob).
//    Goal: at most 0.5 % of a core each.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                | anchor                                                        | measure      | goal   |
// | BM_VelmoraStart/iterations:8/manual_time            | BM_Anchor_StatusIconStart/iterations:8/manual_time            | time         | <= 2   |
// | BM_VelmoraStartTimingDump/iterations:4/manual_time  | BM_Anchor_StatusIconStart/iterations:8/manual_time            | time         | -      |
// | BM_VelmoraIdleCpu/iterations:1/real_time            | -                                                             | core_percent | <= 0.5 |
// | BM_VelmoraIdleCpu/iterations:1/real_time            | BM_Anchor_StatusIconIdleCpu/iterations:1/real_time            | core_percent | -      |
// | BM_VelmoraSessionIdleCpu/iterations:1/real_time     | -                                                             | core_percent | <= 0.5 |
// | BM_VelmoraSessionIdleCpu/iterations:1/real_time     | -                                                             | partner_core_percent | <= 0.5 |
// | BM_VelmoraSessionIdleCpu/iterations:1/real_time     | BM_Anchor_StatusIconIdleCpu/iterations:1/real_time            | core_percent | -      |

#include <benchmark/benchmark.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/main.h>
#include <gtkmm/statusicon.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TrayBenchSupport.h"

namespace {

using tray_bench::ChildProgram;
using tray_bench::Clock;
using tray_bench::MsSince;
using tray_bench::TrayDisplay;

constexpr double kStartTimeoutMs = 60000;

std::string gSelf;

// The minimal status-icon program.
int RunStatusIcon(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    Glib::RefPtr<Gdk::Pixbuf> picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 48, 48);
    picture->fill(0x8040c0ff);
    Glib::RefPtr<Gtk::StatusIcon> icon = Gtk::StatusIcon::create(picture);
    icon->set_visible(true);
    Gtk::Main::run();
    return 0;
}

// Starts argv under display in a fresh folder until its icon is embedded;
// after() then ends it. Each iteration's time is exec to embedded.
template <class After>
void StartToEmbedded(benchmark::State& state, TrayDisplay& display, const std::vector<std::string>& argv,
                     After after) {
    if (!display.WaitIcon(false, 10000)) {
        state.SkipWithError("an icon of an earlier start is still embedded");
        return;
    }
    for (auto _ : state) {
        hx_test::TempDir folder;
        const Clock::time_point start = Clock::now();
        ChildProgram program(argv, display.display(), folder.path());
        const bool embedded = display.WaitIcon(true, kStartTimeoutMs);
        const double ms = MsSince(start);
        state.SetIterationTime(ms / 1000.0);
        if (!embedded) {
            state.SkipWithError("the icon was not embedded within the time-out");
            break;
        }
        after(program, ms);
        // trayer lets the slot go before the next start.
        if (!display.WaitIcon(false, 10000)) {
            state.SkipWithError("the icon stayed after the program ended");
            break;
        }
    }
}

void EndWithTerm(ChildProgram& program, double) {
    program.Kill();
    program.End(10000);
}

void BM_VelmoraStart(benchmark::State& state) {
    static TrayDisplay display;
    StartToEmbedded(state, display, {HX_VELMORA}, EndWithTerm);
}
BENCHMARK(BM_VelmoraStart)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_Anchor_StatusIconStart(benchmark::State& state) {
    static TrayDisplay display;
    StartToEmbedded(state, display, {gSelf, "--status-icon"}, EndWithTerm);
}
BENCHMARK(BM_Anchor_StatusIconStart)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// One dump row: "<delta> qs, <distance>qs at "<label>"", each time in
// microseconds as groups of three digits joined by dots, each group padded
// with spaces; false for other lines. distanceMs in milliseconds.
bool DumpRow(const std::string& row, double& distanceMs, std::string& label) {
    const std::size_t comma = row.find(" qs, "), at = row.find("qs at \"");
    if (comma == std::string::npos || at == std::string::npos || at < comma) return false;
    std::uint64_t qs = 0;
    std::istringstream groups(row.substr(comma + 5, at - comma - 5));
    for (std::string group; std::getline(groups, group, '.');) qs = qs * 1000 + std::strtoul(group.c_str(), nullptr, 10);
    distanceMs = static_cast<double>(qs) / 1000.0;
    label = row.substr(at + 7);
    return true;
}

void BM_VelmoraStartTimingDump(benchmark::State& state) {
    static TrayDisplay display;
    static bool printed = false;
    // Summed over the runs: exec to main, main to the service layer's
    // start, main to the start-up machine's first point (Run), main to the
    // dump's request (the embedding as seen here).
    double mainMs = 0, layersMs = 0, machineMs = 0, spanMs = 0;
    int dumps = 0;
    StartToEmbedded(state, display, {gSelf, "--tray-client"}, [&](ChildProgram& program, double execToEmbedded) {
        program.Send("dump");
        std::vector<std::string> rows;
        program.WaitLine("ok dump", 10000, [&](const std::string& line) {
            if (line.compare(0, 7, "timing ") == 0) rows.push_back(line.substr(7));
        });
        program.Send("quit");
        if (program.End(20000) != 0) state.SkipWithError("the tray client did not end with 0 on Quit");
        double last = 0, layers = 0, machine = 0;
        for (const std::string& row : rows) {
            double distance = 0;
            std::string label;
            if (!DumpRow(row, distance, label)) continue;
            last = distance;
            if (label.find("service_layer::InitializeServiceLayer") != std::string::npos) layers = distance;
            if (label.find("open start splash - start") != std::string::npos) machine = distance;
        }
        if (last <= 0) return;
        mainMs += execToEmbedded - last;
        layersMs += layers;
        machineMs += machine;
        spanMs += last;
        ++dumps;
        if (!printed) {
            printed = true;
            std::fprintf(stderr, "StartUpTiming of the tray client (exec to embedded %.1f ms):\n", execToEmbedded);
            for (const std::string& row : rows) std::fprintf(stderr, "  %s\n", row.c_str());
        }
    });
    if (dumps > 0) {
        state.counters["exec_to_main_ms"] = mainMs / dumps;
        state.counters["main_to_layers_ms"] = layersMs / dumps;
        state.counters["main_to_run_ms"] = machineMs / dumps;
        state.counters["main_to_embedded_ms"] = spanMs / dumps;
    } else {
        state.SkipWithError("no StartUpTiming dump came");
    }
}
BENCHMARK(BM_VelmoraStartTimingDump)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// The processor time of process pid so far (user and system, all its
// threads), in seconds; negative when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in parentheses: state is
    // the first of them, utime and stime the 12th and 13th.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 13) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr int kIdleSeconds = 30;

// The processor time of each of pids over kIdleSeconds, as a share of one
// core (100 is one core busy), after a second to settle; false, with the
// row failed, when a program's time cannot be read (it ended).
bool IdleShares(benchmark::State& state, const std::vector<pid_t>& pids, std::vector<double>& percent) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> before;
    for (pid_t pid : pids) before.push_back(ProcessCpuSeconds(pid));
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    percent.clear();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const double after = ProcessCpuSeconds(pids[i]);
        if (before[i] < 0 || after < 0) {
            state.SkipWithError("the program's processor time could not be read (did it end?)");
            return false;
        }
        percent.push_back((after - before[i]) / kIdleSeconds * 100.0);
    }
    return true;
}

// Starts argv until its icon is embedded and reports its processor time at
// rest as core_percent.
void IdleCpu(benchmark::State& state, TrayDisplay& display, const std::vector<std::string>& argv) {
    if (!display.WaitIcon(false, 10000)) {
        state.SkipWithError("an icon of an earlier start is still embedded");
        return;
    }
    for (auto _ : state) {
        hx_test::TempDir folder;
        ChildProgram program(argv, display.display(), folder.path());
        if (!display.WaitIcon(true, kStartTimeoutMs)) {
            state.SkipWithError("the icon was not embedded within the time-out");
            break;
        }
        std::vector<double> percent;
        if (!IdleShares(state, {program.pid()}, percent)) break;
        state.counters["core_percent"] = percent[0];
        EndWithTerm(program, 0);
        if (!display.WaitIcon(false, 10000)) {
            state.SkipWithError("the icon stayed after the program ended");
            break;
        }
    }
}

void BM_VelmoraIdleCpu(benchmark::State& state) {
    static TrayDisplay display;
    IdleCpu(state, display, {HX_VELMORA});
}
BENCHMARK(BM_VelmoraIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Two tray clients in one session through the stand-in, nobody showing:
// Alice's processor time (she made the session) as core_percent, Bob's as
// partner_core_percent.
void BM_VelmoraSessionIdleCpu(benchmark::State& state) {
    tray_bench::Meeting meeting(gSelf, HX_SESSION_SERVER);
    if (!meeting.error.empty()) {
        state.SkipWithError(meeting.error.c_str());
        return;
    }
    for (auto _ : state) {
        meeting.error = meeting.Meet();
        if (!meeting.error.empty()) {
            state.SkipWithError(meeting.error.c_str());
            break;
        }
        std::vector<double> percent;
        if (!IdleShares(state, {meeting.alice->pid(), meeting.bob->pid()}, percent)) break;
        state.counters["core_percent"] = percent[0];
        state.counters["partner_core_percent"] = percent[1];
        meeting.error = meeting.Part();
        if (!meeting.error.empty()) {
            state.SkipWithError(meeting.error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_VelmoraSessionIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Anchor_StatusIconIdleCpu(benchmark::State& state) {
    static TrayDisplay display;
    IdleCpu(state, display, {gSelf, "--status-icon"});
}
BENCHMARK(BM_Anchor_StatusIconIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--status-icon") return RunStatusIcon(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--tray-client") return tray_bench::RunControlledTrayClient(argc, argv);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    gSelf.assign(self, static_cast<std::size_t>(n));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
