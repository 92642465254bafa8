// The explorer of moxbook-info --serve in headless Chromium: the page on a
// book made from the bundled examples, driven as a user would, with a
// screenshot of each step in the output folder.
//
//   node explorer_test.mjs --info MOXBOOK_INFO --moxbook MOXBOOK --examples DIR --out DIR
//
// Exit 0 when every step passed, 1 on a failure, 77 (with a "skipped: "
// line) when Chromium or playwright-core is not installed.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const SKIP = 77;

function argument(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) {
    console.error(`explorer_test: ${name} is needed`);
    process.exit(2);
  }
  return process.argv[i + 1];
}

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP);
}

// Chromium: MOXBOOK_CHROMIUM, else the first of the usual names on PATH.
function findChromium() {
  if (process.env.MOXBOOK_CHROMIUM) {
    try {
      fs.accessSync(process.env.MOXBOOK_CHROMIUM, fs.constants.X_OK);
      return process.env.MOXBOOK_CHROMIUM;
    } catch {
      skip(`MOXBOOK_CHROMIUM (${process.env.MOXBOOK_CHROMIUM}) is no program`);
    }
  }
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome", "chrome"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

const infoExe = argument("--info");
const moxbookExe = argument("--moxbook");
const examples = argument("--examples");
const outDir = argument("--out");

const chromiumPath = findChromium();
if (!chromiumPath) skip("no Chromium on PATH (tools/install-deps.sh browser installs it, or set MOXBOOK_CHROMIUM)");
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("playwright-core is not installed (tests/browser/install.sh runs npm ci)");
}

let failures = 0;
function check(condition, what) {
  if (condition) {
    console.log(`ok: ${what}`);
  } else {
    console.log(`FAILED: ${what}`);
    ++failures;
  }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "moxbook-explorer-"));
const bookPath = path.join(scratch, "opening.book");
const pgns = fs.readdirSync(examples).filter((f) => f.endsWith(".pgn")).map((f) => path.join(examples, f));
const made = spawnSync(moxbookExe, [bookPath, ...pgns], { encoding: "utf8" });
if (made.status !== 0) {
  console.log(`FAILED: moxbook made no book: ${made.stderr}`);
  process.exit(1);
}
fs.mkdirSync(outDir, { recursive: true });

// The server, on a free port; its first line is the address.
const server = spawn(infoExe, ["--serve", bookPath, "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
let serverLog = "";
server.stderr.on("data", (chunk) => { serverLog += chunk; });
const address = await new Promise((resolve, reject) => {
  const lines = readline.createInterface({ input: server.stdout });
  lines.once("line", resolve);
  server.once("exit", (code) => reject(new Error(`moxbook-info --serve ended with ${code}: ${serverLog}`)));
});
check(/^http:\/\/127\.0\.0\.1:\d+\/$/.test(address), `the server prints its address (${address})`);

const launchArgs = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const browser = await chromium.launch({ executablePath: chromiumPath, args: launchArgs });
const shot = async (page, name) => {
  await page.screenshot({ path: path.join(outDir, name), fullPage: true });
  console.log(`screenshot: ${path.join(outDir, name)}`);
};

// Watches a page: every request must go to the server, and no error may
// reach the console (a refused script or style would).
function watch(page, label) {
  page.on("request", (request) => {
    if (!request.url().startsWith(address)) {
      check(false, `${label}: a request goes to the server only, not ${request.url()}`);
    }
  });
  page.on("console", (message) => {
    // The 4xx answers the test asks for on purpose show as failed loads.
    if (message.type() === "error" && !/status of 4\d\d|status of 503/.test(message.text())) {
      check(false, `${label}: no error in the console: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => check(false, `${label}: no script error: ${error.message}`));
}

const pieceCount = (page) => page.locator("#board g.piece-w, #board g.piece-b").count();
const firstMoves = (page) => page.locator("#move-rows tr td.san a").allTextContents();
const boardLabel = (page) => page.locator("#board").getAttribute("aria-label");
const hash = (page) => page.evaluate(() => location.hash);

async function settle(page, expectedHash) {
  await page.waitForFunction((h) => location.hash === h, expectedHash, { timeout: 5000 }).catch(() => {});
  await page.waitForFunction(() => document.querySelectorAll("#move-rows tr").length > 0, null, { timeout: 5000 });
  await page.waitForTimeout(150);
}

try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, colorScheme: "light" });
  const page = await context.newPage();
  watch(page, "desktop");
  const response = await page.goto(address);
  check(response.headers()["content-security-policy"] === "default-src 'self'", "the page comes with its CSP");
  await page.waitForSelector("#move-rows tr td.san a");
  await page.waitForSelector("#stats-list div");
  check(await pieceCount(page) === 32, "the initial position shows 32 pieces");
  check((await boardLabel(page)).includes("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w"), "the board is the initial position");
  const initial = await firstMoves(page);
  check(initial.length >= 3 && initial.includes("e4") && initial.includes("d4"), `the book's first moves are listed (${initial.join(" ")})`);
  check(await page.locator("#board .arrow").count() >= 2, "arrows stand on the board");
  const widths = await page.locator("#move-rows .fill").evaluateAll((fills) => fills.map((f) => f.getBoundingClientRect().width));
  check(widths.length === initial.length && widths[0] >= widths[widths.length - 1] && widths[0] > 0, "share bars, widest first");
  check((await page.locator("#stats").textContent()).includes("Nodes:"), "the book's figures stand in the corner");
  await shot(page, "explorer-1-initial.png");

  await page.locator("#move-rows td.san a", { hasText: /^e4$/ }).click();
  await settle(page, "#/e4");
  check(await hash(page) === "#/e4", "clicking e4 makes the address #/e4");
  check((await boardLabel(page)).includes("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b"), "the board shows 1. e4");
  const replies = await firstMoves(page);
  check(replies.join() !== initial.join() && replies.includes("e5"), `the replies to e4 are listed (${replies.join(" ")})`);
  check((await page.locator("#line").textContent()).includes("1.e4"), "the line reads 1. e4");
  await shot(page, "explorer-2-after-e4.png");

  // A click on the widest arrow plays its move.
  const arrowSan = await page.locator("#board .arrow").first().getAttribute("data-san");
  await page.locator("#board .arrow").first().click({ force: true });
  await settle(page, `#/e4/${encodeURIComponent(arrowSan)}`);
  check(await hash(page) === `#/e4/${encodeURIComponent(arrowSan)}`, `clicking the arrow plays ${arrowSan}`);
  await shot(page, "explorer-3-arrow.png");

  await page.goBack();
  await settle(page, "#/e4");
  check(await hash(page) === "#/e4", "the browser's back button goes back to #/e4");
  await page.keyboard.press("ArrowLeft");
  await settle(page, "#/");
  check(await hash(page) === "#/" && (await pieceCount(page)) === 32, "the left arrow key goes back to the start");
  await page.keyboard.press("ArrowRight");
  await settle(page, "#/e4");
  check(await hash(page) === "#/e4", "the right arrow key goes on along the line");
  // By keyboard alone: Tab reaches the moves, Enter plays one.
  await page.goto(address + "#/");
  await settle(page, "#/");
  let reached = "";
  for (let i = 0; i < 40 && reached !== "e4"; ++i) {
    await page.keyboard.press("Tab");
    reached = await page.evaluate(() =>
      document.activeElement && document.activeElement.closest("#move-rows") ? document.activeElement.textContent : "");
  }
  check(reached === "e4", "Tab reaches the move e4");
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  check(ring !== "none", `the focused move shows a focus ring (${ring})`);
  await page.keyboard.press("Enter");
  await settle(page, "#/e4");
  check(await hash(page) === "#/e4", "Enter on a focused move plays it");
  await page.goto(address + "#/");
  await settle(page, "#/");

  // The box: a FEN (the position after 1. e4 e5 2. Nf3), then a line of moves.
  const fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
  await page.fill("#lookup-text", fen);
  await page.press("#lookup-text", "Enter");
  await settle(page, "#fen=" + encodeURIComponent(fen));
  check((await hash(page)).startsWith("#fen="), "a FEN in the box makes the address #fen=...");
  check((await page.locator("#line").textContent()).includes("Position by FEN"), "the FEN lookup is shown");
  const fenMoves = await firstMoves(page);
  check(fenMoves.includes("Nc6"), `the book's moves in that position (${fenMoves.join(" ")})`);
  await shot(page, "explorer-4-fen.png");

  await page.fill("#lookup-text", "1. e4 e5 2. Nf3");
  await page.press("#lookup-text", "Enter");
  await settle(page, "#/e4/e5/Nf3");
  check(await hash(page) === "#/e4/e5/Nf3", "a line typed in the box is followed");
  check((await firstMoves(page)).join() === fenMoves.join(), "the line reaches the moves of the FEN lookup");

  await page.fill("#lookup-text", "e4 Ke2");
  await page.press("#lookup-text", "Enter");
  await page.waitForSelector("#status.error");
  check((await page.locator("#status").textContent()).includes("not a legal move"), "an illegal move is named in the page");
  check(await hash(page) === "#/e4/e5/Nf3", "a refused line leaves the address and the board as they were");
  await shot(page, "explorer-5-bad-move.png");

  // A writer holds the book: the page says so and asks again by itself.
  const writer = spawn("flock", ["-x", bookPath, "sleep", "2"], { stdio: "ignore" });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await page.goto(address + "#/d4");
  await page.waitForSelector("#status.error", { timeout: 3000 });
  check((await page.locator("#status").textContent()).includes("being written"), "a book being written is reported");
  await shot(page, "explorer-6-busy.png");
  await page.waitForFunction(() => !document.querySelector("#status.error"), null, { timeout: 8000 });
  check((await firstMoves(page)).length > 0, "the page retried by itself and shows the moves");
  writer.kill();
  await context.close();

  // The dark theme, and a phone's width.
  const dark = await browser.newContext({ viewport: { width: 1280, height: 860 }, colorScheme: "dark" });
  const darkPage = await dark.newPage();
  watch(darkPage, "dark");
  await darkPage.goto(address + "#/e4/e5");
  await settle(darkPage, "#/e4/e5");
  const background = await darkPage.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(background !== "rgb(246, 245, 241)", `the dark theme follows the system (${background})`);
  await shot(darkPage, "explorer-7-dark.png");
  await dark.close();

  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
                                           isMobile: true, hasTouch: true });
  const phonePage = await phone.newPage();
  watch(phonePage, "phone");
  await phonePage.goto(address + "#/e4");
  await settle(phonePage, "#/e4");
  const overflow = await phonePage.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, `nothing sticks out sideways at a phone's width (${overflow} px)`);
  const boardBox = await phonePage.locator("#board").boundingBox();
  check(boardBox && boardBox.width >= 330, `the board fills the phone's width (${boardBox && boardBox.width} px)`);
  await phonePage.locator("#move-rows td.san a").first().tap();
  await phonePage.waitForFunction(() => location.hash.split("/").length === 3, null, { timeout: 5000 });
  check((await hash(phonePage)).startsWith("#/e4/"), "a tap plays a move on the phone");
  await phonePage.goto(address + "#/e4");
  await settle(phonePage, "#/e4");
  await shot(phonePage, "explorer-8-phone.png");
  await phone.close();
} catch (error) {
  check(false, `the run went through: ${error.stack || error}`);
} finally {
  await browser.close();
  server.kill("SIGTERM");
  const code = await new Promise((resolve) => server.once("exit", (c) => resolve(c)));
  check(code === 0, `the server ends cleanly on SIGTERM (exit ${code})`);
  check(/"GET \/api\/moves\?line=e4 HTTP\/1\.1" 200 /.test(serverLog), "the server logged the requests");
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(failures === 0 ? "explorer in Chromium: passed" : `explorer in Chromium: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
