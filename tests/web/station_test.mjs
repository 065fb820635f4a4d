// The station's page in headless Chromium against the real program, with
// simulated boards on pseudo-terminals: boards plugged in by making the
// simulators' links one after another, unplugged by ending them. Four boards
// end as four done tiles and counts 4/0/4; a board unplugged mid-way shows
// lost with "retry", and the next one in that slot is flashed; three
// failures in a row raise an alarm that a click acknowledges; scans typed
// as a scanner types them (a match then a board, one that does not match,
// require-scan holding a board until a scan); the accessibility tree shows
// every tile as a progress bar with its name; the browser the station opens
// logs in with a one-time code from a private file, and a spent code or an
// earlier start's token says what happened.
// Usage: node tests/web/station_test.mjs VELMORA_CLI [SCREENSHOT.png]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";

const [cli, screenshot] = [resolve(process.argv[2]), process.argv[3] && resolve(process.argv[3])];
const work = mkdtempSync(join(tmpdir(), "velmora-station-"));
const firmware = join(work, "qor.bin");
execFileSync(cli, ["sample", firmware, "--sealed"]);

let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  failed += ok ? 0 : 1;
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Polls until ready() holds, for at most bound ms (a fail-safe for a loaded
// machine); whether it did.
async function until(ready, bound = 60000) {
  for (const end = Date.now() + bound; Date.now() < end; await sleep(25)) {
    if (await ready()) return true;
  }
  return false;
}

// The station, its output kept; resolves once it prints its page's address.
// With env, it opens "the browser" that env's PATH finds instead of --no-browser.
async function startStation(options, env = null) {
  const station = spawn(cli, ["station", ...(env ? [] : ["--no-browser"]), "--listen", "127.0.0.1:0", "--file", firmware,
                              ...options],
                        { stdio: ["ignore", "pipe", "pipe"], env: env ? { ...process.env, ...env } : process.env });
  station.output = "";
  station.stdout.on("data", (chunk) => { station.output += chunk; });
  station.stderr.on("data", (chunk) => { station.output += chunk; });
  if (!(await until(() => /station page: (\S+)/.test(station.output)))) throw new Error(station.output);
  station.url = station.output.match(/station page: (\S+)/)[1];
  return station;
}
async function stopStation(station) {
  station.kill("SIGINT");
  await new Promise((done) => (station.exitCode !== null ? done() : station.on("exit", done)));
}
// A board plugged into the slot at link; resolves with the simulator once its link is there.
async function plug(link, options = []) {
  const board = spawn(cli, ["simulate", "--link", link, ...options], { stdio: "ignore" });
  board.ended = new Promise((done) => board.on("exit", done));
  await until(() => existsSync(link));
  return board;
}
async function unplug(board) {
  if (board.exitCode === null) board.kill("SIGINT");
  await board.ended;
}
// The station saw the slot empty (its next board is a new one).
const unplugged = (station, link) => until(() => station.output.split(`${link}: unplugged`).length > (station.seen?.[link] ?? 0) + 1)
  .then((seen) => { station.seen = { ...station.seen, [link]: (station.seen?.[link] ?? 0) + 1 }; return seen; });

const tile = (tab, name) => tab.evaluate((name) => {
  const found = [...document.querySelectorAll(".tile")].find((t) => t.querySelector("h2").textContent === name);
  return found && { className: found.className, word: found.querySelector(".word").textContent,
                    label: found.querySelector(".label").textContent, alarm: !found.querySelector(".alarm-text").hidden };
}, name);
const text = (tab, id) => tab.$eval(`#${id}`, (element) => element.textContent);

async function axNodes(tab) {
  const cdp = await tab.createCDPSession();
  await cdp.send("Accessibility.enable");
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  return nodes.filter((node) => !node.ignored).map((node) => ({ role: node.role?.value, name: node.name?.value ?? "" }));
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const links = ["A1", "A2", "A3", "A4"].map((name) => join(work, `${name}.pty`));
const slots = links.flatMap((link, i) => ["--port", link, "--slot", `${link}=A${i + 1}`]);
const started = Date.now();
try {
  const station = await startStation([...slots, "--scan-pattern", "SN-[0-9]+", "--log", join(work, "record.jsonl")]);
  const tab = await browser.newPage();
  const problems = [];
  tab.on("pageerror", (error) => problems.push(error.message));
  tab.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
  await tab.goto(station.url);
  check(await until(() => !tab.url().includes("token=")), "the token leaves the address bar once the page has it");
  check((await tab.cookies()).length === 0, "no cookie carries the token to the host's other ports");
  check(await until(async () => (await tab.$$(".tile")).length === 4), "a tile per slot, in the [slots] order");

  // A scan that does not match is shown and never used; one that matches waits for the next board.
  await tab.keyboard.type("XY-1\n");
  check(await until(async () => (await text(tab, "scan-rejected")).includes("XY-1")), "a scan that does not match is shown as not used");
  await tab.keyboard.type("SN-0042\n");
  check(await until(async () => (await text(tab, "scan-waiting")).includes("SN-0042")), "a matching scan waits beside the header");

  for (const link of links) {
    const board = await plug(link);
    await board.ended;
  }
  check(await until(async () => (await tab.$$(".tile.state-done")).length === 4), "4 boards plugged in turn: 4 tiles done");
  check(await until(async () => (await text(tab, "counts")).startsWith("ok 4 · failed 0 · total 4")),
        `the header counts 4/0/4: ${await text(tab, "counts")}`);
  check((await tile(tab, "A1")).label === "serial SN-0042", "the first board took the waiting scan as its label");
  check((await text(tab, "scan-waiting")) === "", "the scan is used once");
  const records = readFileSync(join(work, "record.jsonl"), "utf8").trim().split("\n").map((line) => JSON.parse(line));
  check(records.length === 4 && records[0].label === "SN-0042", "4 records, the first with the scan as its label");

  const bars = (await axNodes(tab)).filter((node) => node.role === "progressbar");
  check(bars.length === 4 && ["A1", "A2", "A3", "A4"].every((name, i) => bars[i].name.startsWith(`${name}: done`)),
        `the accessibility tree shows each tile as a progress bar with its name: ${bars.map((b) => b.name).join("; ")}`);

  // Unplugged mid-transfer: lost, "retry"; the next board in that slot is flashed.
  await unplugged(station, links[1]);
  let board = await plug(links[1], ["--hangup-after", "5"]);
  check(await until(async () => (await tile(tab, "A2"))?.word === "failed: lost — retry"),
        `a board lost mid-way: ${(await tile(tab, "A2"))?.word}`);
  await unplug(board);
  await unplugged(station, links[1]);
  board = await plug(links[1]);
  check(await until(async () => (await tile(tab, "A2"))?.className.includes("state-done")), "the next board in that slot is flashed");
  await board.ended;

  // Three failures in a row: an alarm, until a click acknowledges it.
  for (let i = 0; i < 3; ++i) {
    await unplugged(station, links[2]);
    board = await plug(links[2], ["--hangup-after", "1"]);
    await until(async () => (await tile(tab, "A3"))?.className.includes("state-failed") &&
                            station.output.split(`${links[2]}: the device`).length > i + 1);
    await unplug(board);
  }
  check(await until(async () => (await tile(tab, "A3"))?.alarm), "three failures in a row in one slot raise its alarm");
  const writing = await plug(links[3], ["--baud", "38400"]);  // a slow board, still writing for the picture
  await until(async () => (await tile(tab, "A4"))?.word === "writing");
  if (screenshot) {
    // For the README's picture, a bar part-way.
    await until(async () => Number(await tab.evaluate(() => document.querySelectorAll("[role=progressbar]")[3]
      .getAttribute("aria-valuenow"))) >= 30, 30000);
    await tab.setViewport({ width: 1100, height: 440 });
    await tab.screenshot({ path: screenshot });
  }
  const acknowledge = await tab.evaluateHandle(() =>
    [...document.querySelectorAll(".tile")].find((t) => t.querySelector("h2").textContent === "A3").querySelector("button"));
  await acknowledge.click();
  check(await until(async () => !(await tile(tab, "A3")).alarm), "a click on Acknowledge clears the alarm");
  await unplug(writing);
  check(problems.length === 0, `no script errors: ${problems.join("; ")}`);
  await stopStation(station);

  // require-scan: a board in is held until a scan arrives, then flashed with it.
  const held = await startStation(["--port", links[0], "--require-scan"]);
  const heldTab = await browser.newPage();
  await heldTab.goto(held.url);
  board = await plug(links[0]);
  check(await until(async () => (await tile(heldTab, links[0]))?.className.includes("state-held")),
        "with require-scan a board in is held");
  check((await tile(heldTab, links[0])).word.includes("held"), "the tile says it is held");
  await heldTab.keyboard.type("board-9\n");
  check(await until(async () => (await tile(heldTab, links[0]))?.className.includes("state-done")), "a scan releases it");
  check((await tile(heldTab, links[0])).label === "serial board-9", "and it takes the scan as its label");
  await board.ended;
  await stopStation(held);

  // The browser the station opens gets a file of the user's with a code
  // that opens the page once; a spent code and an earlier start's token say
  // what happened and where to get in.
  const runtime = join(work, "runtime"), bin = join(work, "bin"), handed = join(work, "handed");
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" >${handed}.part && mv ${handed}.part ${handed}\n`,
                { mode: 0o755 });
  const opened = await startStation(["--port", links[0]],
                                    { DISPLAY: ":velmora", XDG_RUNTIME_DIR: runtime, PATH: `${bin}:${process.env.PATH}` });
  check(await until(() => existsSync(handed)), "the station hands the browser its page");
  const launch = readFileSync(handed, "utf8");
  check(launch.startsWith(`file://${runtime}/`) && !launch.includes("code="), `a file, not a code, on the command line: ${launch}`);
  const codeTab = await browser.newPage();
  await codeTab.goto(launch);
  check(await until(async () => codeTab.url().startsWith("http") && (await codeTab.$$(".tile")).length === 1),
        "the file's code opens the page");
  check(!codeTab.url().includes("code="), "the code leaves the address bar");
  const spentTab = await browser.newPage();
  await spentTab.goto(launch);
  check(await until(async () => spentTab.url().startsWith("http") && (await text(spentTab, "connection")).includes("used already")),
        `a spent code says so: ${spentTab.url().startsWith("http") ? await text(spentTab, "connection") : spentTab.url()}`);
  check((await text(spentTab, "connection")).includes("the address velmora-cli station printed"), "and where to get in");
  const staleTab = await browser.newPage();
  await staleTab.goto(opened.url.replace(/token=[0-9a-f]+/, `token=${"0".repeat(32)}`));
  check(await until(async () => (await text(staleTab, "connection")).includes("started again")),
        `an earlier start's token says so: ${await text(staleTab, "connection")}`);
  await stopStation(opened);
} finally {
  await browser.close();
}
console.log(`station page: ${failed === 0 ? "all passed" : `${failed} failed`} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failed === 0 ? 0 : 1);
