// The page in headless Chromium, served as plain static files: a firmware
// file picked in input#firmware is loaded in WebAssembly (title, report), a
// rejected one says "Invalid qor.bin!", the bar is drawn in the window's
// colours, and the page loads nothing from anywhere but its own origin.
// Against a stand-in serial port (page_fakes.mjs): START sends the file that
// is picked now, never one that changed since, loads and transfers never
// overlap, a file too large or an allocation that fails leaves the page
// usable, and clicks while the port opens are taken one at a time.
// Usage: node tests/web/page_test.mjs WEB_OUT_DIR VELMORA_CLI
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";
import { installFakeSerial, installFileHelpers } from "./page_fakes.mjs";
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

  await fakeSerialTests();
} finally {
  await browser.close();
  closeServer();
}
process.exit(failed ? 1 : 0);

// ---- against a stand-in serial port -------------------------------------

// velmora-cli inspect's title and image of a file.
function nativeOf(path) {
  const image = join(work, "native.img");
  const report = execFileSync(cli, ["inspect", path, "--image", image], { encoding: "utf8" });
  return { title: report.match(/^time stamps:\s+(.*)$/m)[1], image: readFileSync(image) };
}
function sample(name, ...options) {
  const path = join(work, name);
  execFileSync(cli, ["sample", path, ...options]);
  return path;
}

// A tab with the stand-in port listed and the file helpers installed.
async function fakeTab() {
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(installFakeSerial);
  await tab.evaluateOnNewDocument(installFileHelpers);
  await tab.goto(origin + "/", { waitUntil: "networkidle0" });
  await tab.waitForFunction(() => document.getElementById("port").options.length > 1, { timeout: 10000 });
  return tab;
}
// What the page shows; start and port say whether they are disabled.
function shown(tab) {
  return tab.evaluate(() => ({
    title: document.title, file: document.getElementById("file-name").textContent,
    message: document.getElementById("message").textContent, start: document.getElementById("start").disabled,
    port: document.getElementById("port").disabled, opens: fakeSerial.opens,
  }));
}
async function pick(tab, path, title) {
  await (await tab.$("input#firmware")).uploadFile(path);
  await tab.waitForFunction((title) => document.title === title, { timeout: 10000 }, title);
}
// Presses START and waits for the run's end; its message and the image the device received.
async function flashNow(tab) {
  await tab.evaluate(() => document.getElementById("start").click());
  await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                  document.getElementById("message").textContent !== "", { timeout: 20000 });
  return { message: (await shown(tab)).message, image: Buffer.from(await tab.evaluate(() => fakeSerial.lastImage())) };
}
function dropBytes(tab, path, name) {
  return tab.evaluate((base64, name) => dropFile(fileOf(base64, name)), readFileSync(path).toString("base64"), name);
}

// Each group reports its own failure and lets the others run.
async function group(name, body) {
  try {
    await body();
  } catch (error) {
    check(false, `${name}: ${error.message.split("\n")[0]}`);
  }
}

async function fakeSerialTests() {
  const plain = sample("plain.bin"), sealed = sample("sealed.bin", "--sealed");
  const plainNative = nativeOf(plain), sealedNative = nativeOf(sealed);

  await group("the same name picked again", async () => {
    const tab = await fakeTab();
    const path = join(work, "same", "qor.bin");
    execFileSync("mkdir", ["-p", join(work, "same")]);
    writeFileSync(path, readFileSync(plain));
    await pick(tab, path, plainNative.title);
    writeFileSync(path, readFileSync(sealed));  // rebuilt under the same name
    await pick(tab, path, sealedNative.title);
    const { message, image } = await flashNow(tab);
    check(message.startsWith("Done") && image.equals(sealedNative.image),
          `the same name picked again after the file changed: the new file is flashed (${message})`);
    await tab.close();
  });

  // START checks the file first: one that changed or vanished since its pick
  // is not sent; one the browser reads afresh is loaded again and sent.
  for (const [name, change] of [
    ["changed on disk since the pick", (path) => {
      writeFileSync(path, readFileSync(sealed));
      utimesSync(path, new Date(), new Date(Date.now() + 5000));
    }],
    ["removed since the pick", (path) => unlinkSync(path)],
  ]) {
    await group(name, async () => {
      const tab = await fakeTab();
      const path = join(work, "check", "qor.bin");
      execFileSync("mkdir", ["-p", join(work, "check")]);
      writeFileSync(path, readFileSync(plain));
      await pick(tab, path, plainNative.title);
      change(path);
      await tab.evaluate(() => document.getElementById("start").click());
      await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                      document.getElementById("message").textContent !== "", { timeout: 10000 });
      const after = await shown(tab);
      check(after.message.includes("pick it again") && after.message.includes("Nothing was sent") && after.opens === 0 &&
            after.title === "Velmora" && after.start,
            `START with the file ${name}: nothing is sent, the page says so and shows no file ("${after.message}")`);
      await tab.close();
    });
  }
  await group("a file read afresh", async () => {
    const tab = await fakeTab();
    await tab.evaluate((first, next) => {
      window.changing = changingFile(fileOf(first, "qor.bin", 1000));
      dropFile(changing);
      window.nextVersion = fileOf(next, "qor.bin", 2000);
    }, readFileSync(plain).toString("base64"), readFileSync(sealed).toString("base64"));
    await tab.waitForFunction((title) => document.title === title, { timeout: 10000 }, plainNative.title);
    await tab.evaluate(() => changing.becomes(nextVersion));
    const { message, image } = await flashNow(tab);
    check(message.startsWith("Done") && image.equals(sealedNative.image) && (await tab.title()) === "Download-[qor.bin]",
          `START with a file whose size and time changed loads it again and sends the new image (${message})`);
    await tab.close();
  });

  await group("a slow load", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    await tab.evaluate(() => { window.loadGate = new Promise((resolve) => { window.openLoadGate = resolve; }); });
    await (await tab.$("input#firmware")).uploadFile(sealed);
    await tab.waitForFunction(() => window.blobReads > 1, { timeout: 10000 });
    await tab.evaluate(() => document.getElementById("start").click());
    const during = await shown(tab);
    check(during.start && during.port && during.file.includes("loading") && during.opens === 0,
          `while a file loads, START and the port list are disabled and the load is shown ("${during.file}")`);
    // A newer pick replaces a load that has not finished.
    await dropBytes(tab, plain, "newer.bin");
    await tab.evaluate(() => { window.loadGate = null; window.openLoadGate(); });
    await tab.waitForFunction(() => !document.getElementById("file-name").textContent.includes("loading") &&
                                    !document.getElementById("start").disabled, { timeout: 10000 });
    const after = await shown(tab);
    check(after.file === "newer.bin" && after.title === plainNative.title,
          `the last file picked while another loaded is the one loaded (${after.file})`);
    const { message, image } = await flashNow(tab);
    check(message.startsWith("Done") && image.equals(plainNative.image), `then START sends it (${message})`);
    await tab.close();
  });

  await group("a pick during a transfer", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    await tab.evaluate(() => { fakeSerial.hold = true; document.getElementById("start").click(); });
    await tab.waitForFunction(() => fakeSerial.held.length > 0, { timeout: 10000 });
    await dropBytes(tab, sealed, "other.bin");
    const during = await shown(tab);
    await tab.evaluate(() => fakeSerial.answer());
    await tab.waitForFunction(() => document.getElementById("start").textContent === "START", { timeout: 20000 });
    const { message } = await shown(tab);
    const image = Buffer.from(await tab.evaluate(() => fakeSerial.lastImage()));
    check(during.message.includes("a download is running") && message.startsWith("Done") && image.equals(plainNative.image),
          `a file dropped during a transfer is refused with a message and the transfer ends whole ("${during.message}")`);
    await tab.close();
  });

  // Files the page cannot load: refused before reading by size, or failing
  // to allocate or to read; the file loaded before stays loaded and shown.
  await group("files that cannot be loaded", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    const cases = [
      ["1.05 GB", 1.05e9, /larger than this page can load.*1,048,576,000 bytes/, false],
      ["1.5 GB", 1.5e9, /larger than this page can load/, false],
      ["2.5 GB", 2.5e9, /larger than this page can load/, false],
      ["an allocation that fails", 0, /not enough memory/, true],
      ["a read that fails", -1, /could not be read/, true],
    ];
    for (const [name, size, expected, read] of cases) {
      const reads = await tab.evaluate((base64, size) => {
        const file = fileOf(base64, "big.bin");
        if (size > 0) Object.defineProperty(file, "size", { value: size });
        if (size < 0) file.slice = () => ({ arrayBuffer: () => Promise.reject(new DOMException("gone", "NotReadableError")) });
        if (size === 0) {
          window.realMalloc = page.velmora._malloc;
          page.velmora._malloc = (count) => (count > 4096 ? 0 : realMalloc(count));
        }
        window.blobReads = 0;
        dropFile(file);
        return new Promise((resolve) => setTimeout(resolve, 0)).then(() => window.blobReads);
      }, readFileSync(sealed).toString("base64"), size);
      await tab.waitForFunction(() => !document.getElementById("file-name").textContent.includes("loading"), { timeout: 10000 });
      await tab.evaluate(() => { if (window.realMalloc) page.velmora._malloc = realMalloc; });
      const after = await shown(tab);
      check(expected.test(after.message) && after.message.includes("plain.bin stays loaded") && after.file === "plain.bin" &&
            after.title === plainNative.title && !after.start && (read || reads === 0),
            `${name}: "${after.message}"; the file before stays loaded and shown`);
    }
    const { message, image } = await flashNow(tab);
    check(message.startsWith("Done") && image.equals(plainNative.image), `afterwards the page still flashes (${message})`);
    await tab.close();
    const fresh = await fakeTab();
    await fresh.evaluate(() => {
      const file = fileOf("AAAA", "qor.bin");
      Object.defineProperty(file, "size", { value: 2.5e9 });
      dropFile(file);
    });
    const first = await shown(fresh);
    check(/larger than this page can load/.test(first.message) && first.message.includes("No file is loaded") &&
          first.start && first.title === "Velmora", `a first file too large: the page shows no file ("${first.message}")`);
    await fresh.close();
  });

  // Clicks while the port opens: one action at a time, a STOP never lost.
  // Clicks are [before the port's open() is called, while it is pending].
  await group("clicks while the port opens", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    for (const [name, before, during] of [["START, then STOP while the port opens", 1, 1],
                                          ["START, then STOP and START while the port opens", 1, 2],
                                          ["a double click on START", 2, 0]]) {
      await tab.evaluate(() => {
        fakeSerial.opens = 0;
        fakeSerial.sessions = [];
        fakeSerial.openGate = new Promise((resolve) => { fakeSerial.letOpen = resolve; });
      });
      await tab.evaluate((count) => { for (let i = 0; i < count; ++i) document.getElementById("start").click(); }, before);
      if (during) {
        await tab.waitForFunction(() => fakeSerial.opens > 0, { timeout: 10000 });
        await tab.evaluate((count) => { for (let i = 0; i < count; ++i) document.getElementById("start").click(); }, during);
      }
      await tab.evaluate(() => { fakeSerial.openGate = null; fakeSerial.letOpen(); });
      await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                      document.getElementById("message").textContent !== "", { timeout: 10000 });
      const after = await shown(tab);
      const sessions = await tab.evaluate(() => fakeSerial.sessions.map((s) => ({ bytes: s.written.length, closed: s.closed })));
      check(after.message === "Stopped." && after.opens <= 1 && sessions.every((s) => s.bytes === 0 && s.closed),
            `${name}: stopped, the port opened at most once and nothing sent ("${after.message}", ${after.opens} opens)`);
    }
    const { message, image } = await flashNow(tab);
    check(message.startsWith("Done") && image.equals(plainNative.image), `then START flashes as usual (${message})`);
    await tab.close();
  });
}
