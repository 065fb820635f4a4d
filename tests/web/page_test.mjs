// The page in headless Chromium, served as plain static files: a firmware
// file picked in input#firmware is loaded in WebAssembly (title, report), a
// rejected one says "Invalid qor.bin!", the bar is drawn in the window's
// colours, and the page loads nothing from anywhere but its own origin.
// Usage: node tests/web/page_test.mjs WEB_OUT_DIR VELMORA_CLI
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";
import { serveFolder } from "./static_server.mjs";

const [webDir, cli] = process.argv.slice(2).map((path) => resolve(path));
const work = mkdtempSync(join(tmpdir(), "velmora-page-"));
const { origin, close: closeServer } = await serveFolder(webDir, 0);

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  failed += ok ? 0 : 1;
};
const good = join(work, "qor.bin"), bad = join(work, "bad.bin");
execFileSync(cli, ["sample", good, "--sealed"]);
writeFileSync(bad, Buffer.alloc(100, 0x41));
const expectedTitle = execFileSync(cli, ["inspect", good], { encoding: "utf8" }).match(/^time stamps:\s+(.*)$/m)[1];
try {
  const page = await browser.newPage();
  const foreign = [], problems = [];
  page.on("request", (request) => { if (!request.url().startsWith(origin)) foreign.push(request.url()); });
  page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(origin + "/", { waitUntil: "networkidle0" });
  check(await page.title() === "Velmora", "the page opens with the title Velmora");

  const input = await page.$("input#firmware");
  await input.uploadFile(good);
  await page.waitForFunction((title) => document.title === title, { timeout: 10000 }, expectedTitle);
  check(true, "a picked file is loaded: the title shows its time stamps");
  const report = await page.$eval("#report", (element) => element.textContent);
  const check_value = execFileSync(cli, ["inspect", good], { encoding: "utf8" }).match(/^check value:\s+(.*)$/m)[1];
  check(report.includes(check_value), `the report shows the check value ${check_value}`);
  const serial = await page.evaluate(() => "serial" in navigator);
  const start = await page.$eval("#start", (button) => ({ text: button.textContent, disabled: button.disabled }));
  check(start.text === "START" && start.disabled === !serial, `START reads START and is ${serial ? "enabled" : "disabled (no Web Serial)"}`);
  // The bar at 0%: all blue, with the text in near-white.
  const pixels = await page.$eval("#progress", (canvas) => {
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
    return [...seen];
  });
  check(pixels.includes("24,80,224") && pixels.includes("250,250,250"), "the bar is drawn in the window's colours");

  await input.uploadFile(bad);
  await page.waitForFunction(() => document.getElementById("message").textContent === "Invalid qor.bin!", { timeout: 10000 });
  check(await page.title() === "Velmora", "a rejected file says Invalid qor.bin! and the title is Velmora again");
  check(foreign.length === 0, `nothing is requested from another origin${foreign.length ? ": " + foreign.join(", ") : ""}`);
  check(problems.length === 0, `no errors in the page${problems.length ? ": " + problems.join("; ") : ""}`);
  // A browser without Web Serial: one sentence says which browsers can flash, and files are still inspected.
  const plain = await browser.newPage();
  await plain.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
  await plain.goto(origin + "/", { waitUntil: "networkidle0" });
  const sentence = await plain.$eval("#message", (element) => element.textContent);
  await (await plain.$("input#firmware")).uploadFile(good);
  await plain.waitForFunction((title) => document.title === title, { timeout: 10000 }, expectedTitle);
  check(sentence.includes("Chromium-based browsers") && await plain.$eval("#start", (b) => b.disabled),
        "without Web Serial the page says which browsers can flash, and still inspects a file");
} finally {
  await browser.close();
  closeServer();
}
process.exit(failed ? 1 : 0);
