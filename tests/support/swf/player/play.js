// Plays SWF movies in a WebAssembly SWF player inside headless Chromium and
// records what each shows: a screenshot of the player and every console line.
//
//     node play.js <base url> <out dir> <width> <height> [--seek=F1,F2,..] <movie>...
//
// For movie i (a path under the base url) it writes <out dir>/<i>.png and
// <out dir>/<i>.console.txt. A movie counts as shown once the player plays
// it and three screenshots in a row are equal. With --seek, a user then
// clicks the recording player's position bar at each fraction Fk of its
// length (the bar spans x = 40 .. width - 100 in the bottom 24 pixels of a
// movie shown at its own size) and <out dir>/<i>_<k>.png is the picture
// that settles after the click. Exit status 1 when a movie does not load or
// play, or when the page logs an error.

const path = require("path");
const fs = require("fs");
const { chromium } = require("playwright-core");

const [baseUrl, outDir, width, height, ...rest] = process.argv.slice(2);
const seekArgument = rest.find((a) => a.startsWith("--seek="));
const seeks = seekArgument ? seekArgument.slice(7).split(",").map(Number) : [];
const movies = rest.filter((a) => !a.startsWith("--seek="));
const executablePath = process.env.HX_CHROMIUM || "/usr/bin/chromium-headless-shell";
const kTimeoutMs = 120000;

// One page plays the movies one after another, so the player's WebAssembly
// module is compiled once.
async function playOne(page, lines, index, movie) {
    lines.length = 0;
    let failed = false;
    // The player writes its own errors (AVM2 verify and load errors among
    // them) as log lines marked ERROR.
    const failures = () =>
        lines.some((line) => line.startsWith("error:") || line.startsWith("pageerror:") || line.includes("%cERROR%c"));
    await page.evaluate(([url, w, h]) => window.playMovie(url, w, h), [movie, Number(width), Number(height)]);
    await page.waitForFunction(() => window.__state === "playing" || window.__state === "failed", null, {
        timeout: kTimeoutMs,
    });
    if ((await page.evaluate(() => window.__state)) !== "playing") failed = true;
    // Shown: the picture stops changing (a loaded movie may take frames).
    // On a loaded machine the player may not draw its first frame for a
    // while, so the picture must hold through three shots and the movie
    // must have had 1.5 s.
    const player = page.locator("#player");
    // A recording that is sampled has played to its end only once its
    // picture holds for 2 s: a busy machine may stall a playing movie for
    // a moment, and a click on the bar of a playing recording plays on.
    const holdMs = seeks.length ? 2000 : 0;
    const settle = async () => {
        let previous = null;
        let shot = null;
        let same = 0;
        let sameSince = 0;
        const started = Date.now();
        for (;;) {
            await page.waitForTimeout(250);
            shot = await player.screenshot();
            same = previous && shot.equals(previous) ? same + 1 : 0;
            if (same === 0) sameSince = Date.now();
            if (same >= 2 && Date.now() - sameSince >= holdMs && Date.now() - started > 1500) break;
            if (Date.now() - started > kTimeoutMs) {
                lines.push("harness: the picture never settled");
                failed = true;
                break;
            }
            previous = shot;
        }
        return shot;
    };
    fs.writeFileSync(path.join(outDir, `${index}.png`), await settle());
    const w = Number(width), h = Number(height);
    for (let k = 0; k < seeks.length; ++k) {
        await player.click({ position: { x: Math.round(40 + seeks[k] * (w - 140)), y: h - 12 } });
        fs.writeFileSync(path.join(outDir, `${index}_${k}.png`), await settle());
    }
    fs.writeFileSync(path.join(outDir, `${index}.console.txt`), lines.join("\n") + "\n");
    return !failed && !failures();
}

(async () => {
    const browser = await chromium.launch({
        executablePath,
        args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
    });
    let ok = true;
    try {
        const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
        const lines = [];
        page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
        page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
        await page.goto(`${baseUrl}/page.html`);
        for (let i = 0; i < movies.length; ++i) ok = (await playOne(page, lines, i, movies[i])) && ok;
    } finally {
        await browser.close();
    }
    process.exit(ok ? 0 : 1);
})().catch((error) => {
    console.error(`harness: ${error.stack || error}`);
    process.exit(1);
});
