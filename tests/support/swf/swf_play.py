#!/usr/bin/python3
"""Plays SWF movies in the tests' outside player and hands back their pixels.

    swf_play.py PLAYER_DIR OUT_DIR WIDTH HEIGHT [--seek=F1,F2,..] MOVIE...

PLAYER_DIR holds the npm packages that scripts/setup installed (the
WebAssembly SWF player and playwright-core); this folder's player/ holds the
page and the Node.js harness. The movies and the page are served by Python's
http.server on 127.0.0.1 at an ephemeral port; headless Chromium plays each
movie at WIDTH x HEIGHT. For movie i, OUT_DIR gets i.rgb (the screenshot as
raw RGB bytes, rows from the top), i.png and i.console.txt (every console
line); with --seek, also i_k.rgb and i_k.png, the picture after a click on
the recording player's position bar at fraction Fk (player/play.js).
Prints "size W H" per movie. Exit status 1 when a movie fails to load or
play, or when the page logs an error (the player reports AVM2 verify and
load errors there).
"""

import os
import re
import shutil
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    player_dir, out_dir, width, height = argv[1:5]
    seek = [a for a in argv[5:] if a.startswith("--seek=")]
    movies = [a for a in argv[5:] if not a.startswith("--seek=")]
    www = os.path.join(out_dir, "www")
    os.makedirs(www, exist_ok=True)
    shutil.copy(os.path.join(HERE, "player", "page.html"), os.path.join(www, "page.html"))
    ruffle = os.path.join(player_dir, "node_modules", "@ruffle-rs", "ruffle")
    if not os.path.exists(os.path.join(www, "ruffle")):
        os.symlink(ruffle, os.path.join(www, "ruffle"))
    names = []
    for i, movie in enumerate(movies):
        name = "movie%d.swf" % i
        shutil.copy(movie, os.path.join(www, name))
        names.append(name)

    server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                               "--directory", www], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        match = re.search(r"port (\d+)", line)
        if not match:
            sys.stderr.write("swf_play: the web server did not start: %r\n" % line)
            return 1
        base = "http://127.0.0.1:%s" % match.group(1)
        # The browser's sound client makes its folder under XDG_RUNTIME_DIR, or
        # else a pulse-* folder in TMPDIR (linked from HOME) that outlives the
        # run: it gets one inside OUT_DIR.
        runtime = os.path.join(out_dir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, NODE_PATH=os.path.join(player_dir, "node_modules"), XDG_RUNTIME_DIR=runtime)
        harness = subprocess.run(["node", os.path.join(HERE, "player", "play.js"), base, out_dir, width, height]
                                 + seek + names, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, timeout=900)
    finally:
        server.terminate()
        server.wait()
    for i in range(len(movies)):
        for shot in sorted(f[:-4] for f in os.listdir(out_dir) if re.fullmatch(r"%d_\d+\.png" % i, f)):
            image = Image.open(os.path.join(out_dir, shot + ".png")).convert("RGB")
            open(os.path.join(out_dir, shot + ".rgb"), "wb").write(image.tobytes())
        png = os.path.join(out_dir, "%d.png" % i)
        if not os.path.exists(png):
            continue
        image = Image.open(png).convert("RGB")
        open(os.path.join(out_dir, "%d.rgb" % i), "wb").write(image.tobytes())
        print("size %d %d" % image.size)
        sys.stdout.write(open(os.path.join(out_dir, "%d.console.txt" % i)).read())
    if harness.returncode != 0:
        sys.stdout.write(harness.stdout)
        sys.stderr.write("swf_play: the player failed\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
