// Opens one page in headless Chromium and reports what it shows.
//
//     node open_page.js <url> <out dir>
//
// Waits until the page has loaded and its picture stops changing, then
// writes <out dir>/page.png (a screenshot of the viewport) and prints one
// JSON object: the body's text, the numbers of object and embed elements
// (the page's own and those the player put in their place), and every
// console line and page error.

const path = require("path");
const { chromium } = require("playwright-core");

const [url, outDir] = process.argv.slice(2);
const executablePath = process.env.HX_CHROMIUM || "/usr/bin/chromium-headless-shell";
const kTimeoutMs = 60000;

(async () => {
    const browser = await chromium.launch({
        executablePath,
        args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
    });
    try {
        const page = await browser.newPage({ viewport: { width: 320, height: 240 } });
        const lines = [];
        page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
        page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
        await page.goto(url, { waitUntil: "load", timeout: kTimeoutMs });
        let previous = null;
        let shot = null;
        const started = Date.now();
        for (;;) {
            await page.waitForTimeout(300);
            shot = await page.screenshot();
            if (previous && shot.equals(previous) && Date.now() - started > 1500) break;
            if (Date.now() - started > kTimeoutMs) break;
            previous = shot;
        }
        require("fs").writeFileSync(path.join(outDir, "page.png"), shot);
        const seen = await page.evaluate(() => ({
            text: document.body ? document.body.innerText : "",
            objects: document.getElementsByTagName("object").length,
            embeds: document.getElementsByTagName("embed").length,
            players: document.getElementsByTagName("ruffle-object").length +
                document.getElementsByTagName("ruffle-embed").length,
        }));
        seen.lines = lines;
        console.log(JSON.stringify(seen));
    } finally {
        await browser.close();
    }
})().catch((error) => {
    console.error(`harness: ${error.stack || error}`);
    process.exit(1);
});
