/*
 * Tests the random number generator and the wildcard matcher against independent results: a known
 * check value, 64-bit arithmetic, a twin generator with the same seed and Python's fnmatch. Seeds
 * are fixed, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>

#include "Command.h"
#include "Wildcard.h"
#include "lcg_rand.h"

using hx::lcg_rand;
using hx::basic_service::EqualsWildcard;

TEST(LcgRand, PublishedCheckValueAndEdges) {
    lcg_rand gen(0.0f);
    // 16807 squared is 282475249, still below the modulus, so the first draw is the plain square.
    EXPECT_EQ(gen.longrand(), static_cast<long>(16807u * 16807u % 2147483647u));  // seed 0 starts at 16807
    gen.slongrand(1);
    long v = 0;
    for (int i = 0; i < 10000; ++i) v = gen.longrand();
    EXPECT_EQ(v, 1043618065);

    testing::internal::CaptureStdout();
    EXPECT_EQ(gen.chkrnd(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seed 1 for 10000 reps...\n1043618065\n");

    // 2147483646 is -1 modulo 2147483647, so its successor is -16807, that is the modulus minus
    // 16807. The modulus itself maps to itself, not to 0.
    EXPECT_EQ(lcg_rand::nextlongrand(2147483646), 2147483647 - 16807);
    EXPECT_EQ(lcg_rand::nextlongrand(2147483647), 2147483647);
    gen.slongrand(0x80000000ul);  // 0 after masking becomes 1
    EXPECT_EQ(gen.longrand(), 16807);
}

TEST(LcgRand, SuccessorEqualsTheProductModulo) {
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Keeps to 1 up to the modulus minus 1; at the modulus the product would give 0 where
        // nextlongrand returns the modulus. The product stays below 2^46, so 64 bits hold it.
        const std::uint64_t x = 1 + rng() % 2147483646u;
        EXPECT_EQ(static_cast<std::uint64_t>(lcg_rand::nextlongrand(static_cast<long>(x))), x * 16807u % 2147483647u)
            << x;
    }
}

TEST(LcgRand, GaussianDeviatesHaveUnitSpread) {
    lcg_rand gen(12345.0f);
    double sum = 0, squares = 0;
    constexpr int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double d = gen.getGaussianDeviate();
        sum += d;
        squares += d * d;
    }
    // With 200000 draws the mean's standard error is about 0.0022 and that of the mean square
    // about 0.0032, so 0.02 leaves ample room.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(squares / n, 1.0, 0.02);
    // A first argument of 0 yields a deviation of 1; with 10 it is sqrt(0.1), about 0.316.
    gen.setStandardDerivation(0.0f, 0.5f);
    EXPECT_FLOAT_EQ(gen.getStandardDerivation(), 1.0f);
    gen.setStandardDerivation(10.0f, 0.5f);
    EXPECT_NEAR(gen.getStandardDerivation(), std::sqrt(0.1), 1e-6);
}

TEST(LcgRand, RandomRectanglesStayInside) {
    lcg_rand gen(99.0f);
    EXPECT_EQ(gen(hx::Rect(3, 4, 4, 5)), hx::Rect(3, 4, 3, 4));  // 1x1: the corner, empty
    EXPECT_EQ(gen(hx::Rect(5, 5, 2, 9)), hx::Rect(5, 5, 2, 9));  // empty comes back unchanged

    // Four draws in the order y, x, height, width.
    lcg_rand a(7.0f), b(7.0f);
    const hx::Rect got = a(hx::Rect(10, 20, 110, 70));
    // Declarators are initialized from left to right, so b draws y before x, as a did; swapping
    // them would break the match.
    const unsigned y = b.getRand() % 50, x = b.getRand() % 100;
    // The size is drawn from what the corner leaves over: y = 49 leaves 50 - 49 = 1, so the height
    // is 0. The divisor is thus at least 1, and the far edge stays inside.
    const unsigned height = b.getRand() % (50 - y), width = b.getRand() % (100 - x);
    EXPECT_EQ(got, hx::Rect(10 + x, 20 + y, 10 + x + width, 20 + y + height));

    const hx::Rect outer(-1000, -50, 2000, 3000);
    for (int i = 0; i < 10000; ++i) {
        const hx::Rect r = gen(outer);
        EXPECT_TRUE(r.left >= outer.left && r.top >= outer.top && r.left <= r.right && r.top <= r.bottom &&
                    r.right <= outer.right && r.bottom <= outer.bottom);
    }
}

TEST(Wildcard, Table) {
    // Matching covers the whole text and respects case. A star may stand for nothing, a question
    // mark needs one character, so "*?*?*" takes "ab" but not "a".
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"abc", "a*c", true}, {"abc", "a?c", true}, {"abc", "*", true},   {"abc", "abc*", true},
        {"abc", "ab", false}, {"abc", "a?", false}, {"abc", "A*", false}, {"", "", true},
        {"", "**", true},     {"", "?", false},     {"abab", "*ab", true}, {"aXbYc", "a*b*c", true},
        {"ab", "*?*?*", true}, {"a", "*?*?*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EqualsWildcard(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
    // One matching pattern in the set is enough, and an empty set matches nothing.
    EXPECT_TRUE(EqualsWildcard("x.jpg", std::set<std::string>{"*.bmp", "*.jpg"}));
    EXPECT_FALSE(EqualsWildcard("x.png", std::set<std::string>{"*.bmp", "*.jpg"}));
    EXPECT_FALSE(EqualsWildcard("x.png", std::set<std::string>{}));
}

TEST(Wildcard, AgreesWithPythonFnmatch) {
    // Random texts and patterns over a small alphabet, decided by fnmatchcase.
    std::mt19937 rng(3);
    std::ostringstream script, expected;
    script << "import fnmatch\ncases=[";
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 2000; ++i) {
        std::string text, pattern;
        for (int n = rng() % 7; n > 0; --n) text += "ab"[rng() % 2];
        // Without brackets in the alphabet fnmatch has no character classes to apply, and without
        // quotes the text fits into the script's literals unescaped.
        for (int n = rng() % 6; n > 0; --n) pattern += "ab*?"[rng() % 4];
        cases.emplace_back(text, pattern);
        script << "('" << text << "','" << pattern << "'),";
        expected << (EqualsWildcard(text, pattern) ? '1' : '0');
    }
    script << "]\nprint(''.join('1' if fnmatch.fnmatchcase(t,p) else '0' for t,p in cases))\n";
    // One interpreter run decides all 2000 cases; the position of the first differing digit is the
    // index of the case.
    const std::string python =
        hx_test::RunCommand("/usr/bin/python3 -c " + hx_test::ShellQuote(script.str()));
    EXPECT_EQ(python, expected.str() + "\n");
}
