#!/usr/bin/python3
"""Opens a recording's player page in headless Chromium, served over HTTP.

    page_open.py PLAYER_DIR ROOT PAGE OUT_DIR [--with-player]

ROOT is served by Python's http.server on 127.0.0.1 at an ephemeral port;
PAGE is the page's path below ROOT. With --with-player the page is opened as
a copy beside it that loads the outside SWF player's script (from
PLAYER_DIR's npm packages) before anything else, as a browser with a player
plug-in would have it. Prints the harness's JSON line, then "request <path>"
for every path the browser asked the server for, then "centre R G B", the
colour in the middle of the page's screenshot. Exit status 1 when the
harness fails.
"""

import os
import re
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    player_dir, root, page, out_dir = argv[1:5]
    with_player = "--with-player" in argv[5:]
    if with_player:
        ruffle = os.path.join(player_dir, "node_modules", "@ruffle-rs", "ruffle")
        link = os.path.join(root, "__player")
        if not os.path.exists(link):
            os.symlink(ruffle, link)
        text = open(os.path.join(root, page), "rb").read()
        # The player's configuration as in player/page.html: it plays at once,
        # without overlay or splash screen, on the 2D canvas.
        setup = (b"<script>window.RufflePlayer = {config: {autoplay: \"on\", unmuteOverlay: \"hidden\", "
                 b"splashScreen: false, letterbox: \"off\", contextMenu: \"off\", preferredRenderer: \"canvas\"}};"
                 b"</script><script src=\"/__player/ruffle.js\"></script>")
        text = text.replace(b"<head>", b"<head>" + setup, 1)
        page = page + ".player.html"
        open(os.path.join(root, page), "wb").write(text)
    log_path = os.path.join(out_dir, "server.log")
    with open(log_path, "w") as log:
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", root], stdout=subprocess.PIPE, stderr=log, text=True)
        try:
            line = server.stdout.readline()
            match = re.search(r"port (\d+)", line)
            if not match:
                sys.stderr.write("page_open: the web server did not start: %r\n" % line)
                return 1
            url = "http://127.0.0.1:%s/%s" % (match.group(1), page)
            # The browser's sound client makes its folder under XDG_RUNTIME_DIR, or
            # else a pulse-* folder in TMPDIR (linked from HOME) that outlives the
            # run: it gets one inside OUT_DIR.
            runtime = os.path.join(out_dir, "runtime")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            env = dict(os.environ, NODE_PATH=os.path.join(player_dir, "node_modules"), XDG_RUNTIME_DIR=runtime)
            harness = subprocess.run(["node", os.path.join(HERE, "player", "open_page.js"), url, out_dir], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        finally:
            server.terminate()
            server.wait()
    sys.stdout.write(harness.stdout)
    for entry in open(log_path):
        found = re.search(r'"GET (\S+) HTTP', entry)
        if found:
            print("request " + found.group(1))
    png = os.path.join(out_dir, "page.png")
    if os.path.exists(png):
        image = Image.open(png).convert("RGB")
        print("centre %d %d %d" % image.getpixel((image.size[0] // 2, image.size[1] // 2)))
    return 0 if harness.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
