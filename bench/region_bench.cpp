// Region set operations beside pixman's pixman_region32 on the same inputs,
// and the growth of MinimizeRectCosts with the box count.
//
// Inputs: two regions of about N boxes each, built from random rectangles
// (4 to 40 pixels a side) on a square canvas whose side grows with sqrt(N)
// (the fewest rectangles whose union has at least N boxes). Both
// libraries get the same rectangles; the box lists are checked to be equal
// before timing.
//
// Pairs of lines: BM_<Op>_hx/N and BM_<Op>_pixman/N time the engine operation
// into a destination that persists across iterations (RgnUnion(a, b, d)
// against pixman_region32_union(&d, &a, &b)); BM_<Op>_Region/N times the
// hx::Region call that returns a new region.
//
// Pairs and goals (read by scripts/bench --report):
// | case                      | anchor                | measure | goal   |
// | BM_Union_hx/*             | BM_Union_pixman/*     | time    | <= 1.5 |
// | BM_Intersect_hx/*         | BM_Intersect_pixman/* | time    | <= 1.5 |
// | BM_Subtract_hx/*          | BM_Subtract_pixman/*  | time    | <= 1.5 |
// | BM_Union_Region/*         | BM_Union_pixman/*     | time    | -      |
// | BM_SetRectsRgn_hx/*       | BM_InitRects_pixman/* | time    | -      |
// | BM_AddRect_hx/*           | BM_UnionRect_pixman/* | time    | -      |
// | BM_Export_hx/*            | BM_Export_pixman/*    | time    | -      |
// | BM_MinimizeRectCosts_hx/* | -                     | time    | -      |

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "graphic/Region.h"

namespace {

struct Input {
    hx::Region a;
    hx::Region b;
    pixman_region32_t pa;
    pixman_region32_t pb;
};

void AddRandom(hx::Region& r, pixman_region32_t* p, std::mt19937& rng, int side, int targetBoxes) {
    std::uniform_int_distribution<int> pos(0, side - 1);
    std::uniform_int_distribution<int> size(4, 40);
    hx::Rectlist all;
    for (int i = 0; i < targetBoxes; ++i) {
        int x = pos(rng), y = pos(rng);
        all.push_back(hx::Rect(x, y, x + size(rng), y + size(rng)));
    }
    // The shortest prefix of the rectangles whose union has about the number
    // of boxes asked for (the count grows with the prefix, though not strictly).
    int lo = 1, hi = targetBoxes;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        r.SetRectsRgn(hx::Rectlist(all.begin(), all.begin() + mid));
        if (r.NumRects() >= targetBoxes) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    hx::Rectlist rects(all.begin(), all.begin() + lo);
    r.SetRectsRgn(rects);
    pixman_region32_init(p);
    for (const hx::Rect& x : rects) {
        pixman_region32_union_rect(p, p, x.left, x.top, static_cast<unsigned>(x.right - x.left),
                                   static_cast<unsigned>(x.bottom - x.top));
    }
}

bool Same(const hx::RgnData& d, pixman_region32_t* p) {
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(p, &n);
    if (n != d.numRects) return false;
    for (int i = 0; i < n; ++i) {
        if (boxes[i].x1 != d.rects[i].x1 || boxes[i].x2 != d.rects[i].x2 || boxes[i].y1 != d.rects[i].y1 ||
            boxes[i].y2 != d.rects[i].y2)
            return false;
    }
    return true;
}

Input& GetInput(int n) {
    static std::map<int, Input*> inputs;
    auto it = inputs.find(n);
    if (it != inputs.end()) return *it->second;
    Input* in = new Input;
    std::mt19937 rng(static_cast<unsigned>(n));
    const int side = static_cast<int>(std::sqrt(static_cast<double>(n)) * 30.0) + 64;
    AddRandom(in->a, &in->pa, rng, side, n);
    AddRandom(in->b, &in->pb, rng, side, n);
    if (!Same(in->a.Engine(), &in->pa) || !Same(in->b.Engine(), &in->pb)) {
        std::fprintf(stderr, "inputs differ from pixman at %d\n", n);
        std::abort();
    }
    inputs[n] = in;
    return *in;
}

enum Op { kUnion, kIntersect, kSubtract };

bool HxOp(Op op, const hx::RgnData* a, const hx::RgnData* b, hx::RgnData* d) {
    switch (op) {
        case kUnion: return hx::RgnUnion(a, b, d);
        case kIntersect: return hx::RgnIntersect(a, b, d);
        default: return hx::RgnSubtract(a, b, d);
    }
}

void PixOp(Op op, pixman_region32_t* d, pixman_region32_t* a, pixman_region32_t* b) {
    switch (op) {
        case kUnion: pixman_region32_union(d, a, b); break;
        case kIntersect: pixman_region32_intersect(d, a, b); break;
        default: pixman_region32_subtract(d, a, b); break;
    }
}

void SetCounters(benchmark::State& state, const Input& in, int resultBoxes) {
    state.counters["boxes_a"] = in.a.NumRects();
    state.counters["boxes_b"] = in.b.NumRects();
    state.counters["boxes_out"] = resultBoxes;
}

template <Op op>
void BM_Hx(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    hx::RgnData* d = hx::RgnCreate();
    for (auto _ : state) {
        HxOp(op, &in.a.Engine(), &in.b.Engine(), d);
        benchmark::DoNotOptimize(d->rects);
    }
    // Same result as pixman.
    pixman_region32_t p;
    pixman_region32_init(&p);
    PixOp(op, &p, &in.pa, &in.pb);
    if (!Same(*d, &p)) state.SkipWithError("result differs from pixman");
    pixman_region32_fini(&p);
    SetCounters(state, in, d->numRects);
    hx::RgnDestroy(d);
}

template <Op op>
void BM_Pixman(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    pixman_region32_t d;
    pixman_region32_init(&d);
    for (auto _ : state) {
        PixOp(op, &d, &in.pa, &in.pb);
        benchmark::DoNotOptimize(pixman_region32_n_rects(&d));
    }
    SetCounters(state, in, pixman_region32_n_rects(&d));
    pixman_region32_fini(&d);
}

template <Op op>
void BM_Region(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    int boxes = 0;
    for (auto _ : state) {
        hx::Region r = op == kUnion ? in.a.Union(in.b) : op == kIntersect ? in.a.Intersect(in.b) : in.a.Subtract(in.b);
        boxes = r.NumRects();
        benchmark::DoNotOptimize(boxes);
    }
    SetCounters(state, in, boxes);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : {10, 100, 1000, 10000}) b->Arg(n);
}

BENCHMARK_TEMPLATE(BM_Hx, kUnion)->Name("BM_Union_hx")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pixman, kUnion)->Name("BM_Union_pixman")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Region, kUnion)->Name("BM_Union_Region")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Hx, kIntersect)->Name("BM_Intersect_hx")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pixman, kIntersect)->Name("BM_Intersect_pixman")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Region, kIntersect)->Name("BM_Intersect_Region")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Hx, kSubtract)->Name("BM_Subtract_hx")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pixman, kSubtract)->Name("BM_Subtract_pixman")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Region, kSubtract)->Name("BM_Subtract_Region")->Apply(Sizes);

// MinimizeRectCosts(1, 100), the desktop-transfer service's call. pixman has
// no cost-driven reduction; its anchor is the plain export of the same boxes
// (pixman_region32_rectangles copied into a list), which MinimizeRectCosts
// performs first.
void BM_MinimizeRectCosts_hx(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    hx::Rectlist out;
    for (auto _ : state) {
        in.a.MinimizeRectCosts(1, 100, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["boxes_in"] = in.a.NumRects();
    state.counters["rects_out"] = static_cast<double>(out.size());
    state.SetComplexityN(in.a.NumRects());
}

// The worst case of the pass: N boxes of 10 x 10 in one band, 10 apart. No
// pair is cheap enough to merge (waste 100 and more) and, as every pair
// lies in the same band, the walk never stops early: each pass compares all
// N(N-1)/2 pairs, and the first pass already ends the loop.
void BM_MinimizeRectCosts_oneband_hx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    hx::Rectlist rects;
    for (int i = 0; i < n; ++i) rects.push_back(hx::Rect(i * 20, 0, i * 20 + 10, 10));
    hx::Region r(rects);
    hx::Rectlist out;
    for (auto _ : state) {
        r.MinimizeRectCosts(1, 100, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["boxes_in"] = r.NumRects();
    state.counters["rects_out"] = static_cast<double>(out.size());
    state.SetComplexityN(n);
}

void BM_Export_pixman(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    std::vector<pixman_box32_t> out;
    for (auto _ : state) {
        int n = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&in.pa, &n);
        out.assign(boxes, boxes + n);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["boxes_in"] = pixman_region32_n_rects(&in.pa);
}

void BM_Export_hx(benchmark::State& state) {
    Input& in = GetInput(static_cast<int>(state.range(0)));
    hx::Rectlist out;
    for (auto _ : state) {
        in.a.GetRegionData(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["boxes_in"] = in.a.NumRects();
}

// Building a region from a list of random rectangles: SetRectsRgn (runs that
// are already banded are adopted, the rest merged pairwise) beside
// pixman_region32_init_rects; and uniting them one by one with AddRect beside
// pixman_region32_union_rect.
std::vector<hx::Rect> RandomList(int n) {
    std::mt19937 rng(static_cast<unsigned>(n) * 7u + 1u);
    const int side = static_cast<int>(std::sqrt(static_cast<double>(n)) * 30.0) + 64;
    std::uniform_int_distribution<int> pos(0, side - 1);
    std::uniform_int_distribution<int> size(4, 40);
    std::vector<hx::Rect> rects;
    for (int i = 0; i < n; ++i) {
        int x = pos(rng), y = pos(rng);
        rects.push_back(hx::Rect(x, y, x + size(rng), y + size(rng)));
    }
    return rects;
}

void BM_SetRectsRgn_hx(benchmark::State& state) {
    const std::vector<hx::Rect> v = RandomList(static_cast<int>(state.range(0)));
    const hx::Rectlist list(v.begin(), v.end());
    hx::Region r;
    for (auto _ : state) {
        r.SetRectsRgn(list);
        benchmark::DoNotOptimize(r.Engine().rects);
    }
    state.counters["boxes_out"] = r.NumRects();
}

void BM_InitRects_pixman(benchmark::State& state) {
    const std::vector<hx::Rect> v = RandomList(static_cast<int>(state.range(0)));
    std::vector<pixman_box32_t> boxes;
    for (const hx::Rect& x : v) boxes.push_back(pixman_box32_t{x.left, x.top, x.right, x.bottom});
    int n = 0;
    for (auto _ : state) {
        pixman_region32_t p;
        pixman_region32_init_rects(&p, boxes.data(), static_cast<int>(boxes.size()));
        n = pixman_region32_n_rects(&p);
        pixman_region32_fini(&p);
    }
    state.counters["boxes_out"] = n;
}

void BM_AddRect_hx(benchmark::State& state) {
    const std::vector<hx::Rect> v = RandomList(static_cast<int>(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        hx::Region r;
        for (const hx::Rect& x : v) r.AddRect(x);
        n = r.NumRects();
    }
    state.counters["boxes_out"] = n;
}

void BM_UnionRect_pixman(benchmark::State& state) {
    const std::vector<hx::Rect> v = RandomList(static_cast<int>(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        pixman_region32_t p;
        pixman_region32_init(&p);
        for (const hx::Rect& x : v)
            pixman_region32_union_rect(&p, &p, x.left, x.top, static_cast<unsigned>(x.right - x.left),
                                       static_cast<unsigned>(x.bottom - x.top));
        n = pixman_region32_n_rects(&p);
        pixman_region32_fini(&p);
    }
    state.counters["boxes_out"] = n;
}

BENCHMARK(BM_SetRectsRgn_hx)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InitRects_pixman)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_AddRect_hx)->Arg(100)->Arg(1000);
BENCHMARK(BM_UnionRect_pixman)->Arg(100)->Arg(1000);

BENCHMARK(BM_MinimizeRectCosts_hx)->Arg(100)->Arg(1000)->Arg(5000)->Complexity();
BENCHMARK(BM_MinimizeRectCosts_oneband_hx)->Arg(100)->Arg(1000)->Arg(5000)->Complexity()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Export_pixman)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_Export_hx)->Arg(100)->Arg(1000)->Arg(5000);

}  // namespace
