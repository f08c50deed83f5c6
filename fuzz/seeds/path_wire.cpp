// Seeds for path_wire: paths written by Path::Serialize.
#include <string>

#include "../FuzzSupport.h"
#include "io/Path.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // A default path, an absolute file, a relative directory with a trailing slash, and a path
    // with "." and ".." parts.
    const hx::io::Path paths[] = {hx::io::Path(), hx::io::Path("/home/user/file.txt", true),
                                  hx::io::Path("relative/dir/", false), hx::io::Path("/a/../b/./c", true)};
    int n = 0;
    for (const hx::io::Path& p : paths) {
        // A new list for each path, so a seed holds exactly one serialized path.
        hx::mem::MemoryAtomList wire;
        p.Serialize(wire);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(wire));
    }
    return 0;
}
