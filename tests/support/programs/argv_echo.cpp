// A test program that reports how it was started: its argument vector,
// each argument followed by a NUL byte, written to the file named by the
// environment variable HX_ARGV_ECHO_OUT (standard output without it).

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out = std::getenv("HX_ARGV_ECHO_OUT");
    std::FILE* file = out ? std::fopen(out, "wb") : stdout;
    if (!file) return 2;
    for (int i = 0; i < argc; ++i) {
        std::fputs(argv[i], file);
        std::fputc('\0', file);
    }
    return std::fclose(file) == 0 ? 0 : 3;
}
