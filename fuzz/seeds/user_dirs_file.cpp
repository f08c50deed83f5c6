// Seeds for user_dirs_file: folder lists as the desktop's own tool writes
// them, home-relative and absolute, with quotes escaped.
#include <string>

#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string header =
        "# This file is written by xdg-user-dirs-update\n"
        "# If you want to change or add directories, just edit the line you're\n"
        "# interested in. All local changes will be retained on the next run.\n";
    fuzz::WriteSeed(argv[1], "user_dirs0",
                    header + "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    fuzz::WriteSeed(argv[1], "user_dirs1", "XDG_DOWNLOAD_DIR=\"/srv/in \\\"coming\\\"\"\nXDG_VIDEOS_DIR=\"$HOME/\"\n");
    fuzz::WriteSeed(argv[1], "user_dirs2", "  XDG_DOWNLOAD_DIR = \"$HOME\"\nXDG_VIDEOS_DIR=\"relative\"\n");
    return 0;
}
