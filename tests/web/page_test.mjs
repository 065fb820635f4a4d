// The page in headless Chromium, served as plain static files: a firmware
// file picked in input#firmware is loaded in WebAssembly (title, report), a
// rejected one says "Invalid qor.bin!", the bar is drawn in the window's
// colours, and the page loads nothing from anywhere but its own origin.
// Against a stand-in serial port (page_fakes.mjs): START sends the file that
// is picked now, never one that changed since, loads and transfers never
// overlap, a file too large or an allocation that fails leaves the page
// usable, and clicks while the port opens are taken one at a time. For
// everyone: Chromium's accessibility tree (the bar's role, name and value at
// 0 %, mid-way and at the end; the result read out once from a live region;
// a name on every control), the Tab order and START by keyboard; each port
// that cannot be opened answered with its cause and fix per platform; the
// picker's filter; the tones, off by default and remembered, and as shown
// where storage is blocked; a packet per write; one tab at a time on a port.
// Usage: node tests/web/page_test.mjs WEB_OUT_DIR VELMORA_CLI
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";
import { blockStorage, installFakeAudio, installFakeSerial, installFileHelpers, reportPlatform } from "./page_fakes.mjs";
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
  await page.waitForFunction((title) => document.title === title, { timeout: 60000 }, expectedTitle);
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
  await page.waitForFunction(() => document.getElementById("message").textContent === "Invalid qor.bin!", { timeout: 60000 });
  check(await page.title() === "Velmora", "a rejected file says Invalid qor.bin! and the title is Velmora again");
  check(foreign.length === 0, `nothing is requested from another origin${foreign.length ? ": " + foreign.join(", ") : ""}`);
  check(problems.length === 0, `no errors in the page${problems.length ? ": " + problems.join("; ") : ""}`);
  // A browser without Web Serial: one sentence says which browsers can flash, and files are still inspected.
  const plain = await browser.newPage();
  await plain.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
  await plain.goto(origin + "/", { waitUntil: "networkidle0" });
  const sentence = await plain.$eval("#message", (element) => element.textContent);
  await (await plain.$("input#firmware")).uploadFile(good);
  await plain.waitForFunction((title) => document.title === title, { timeout: 60000 }, expectedTitle);
  check(sentence.includes("Chromium-based browsers") && sentence.includes("other browsers may add it") &&
        await plain.$eval("#start", (b) => b.disabled),
        "without Web Serial the page says which browsers can flash, and still inspects a file");
  for (const [platform, how] of [["Windows", "Edge, which comes with Windows"], ["Linux", "sudo apt install chromium"],
                                 ["Android", "from a desktop computer"]]) {
    const other = await browser.newPage();
    await other.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
    await other.evaluateOnNewDocument(reportPlatform, platform);
    await other.goto(origin + "/", { waitUntil: "networkidle0" });
    const text = await other.$eval("#message", (element) => element.textContent);
    check(text.includes(how) && text.includes("other browsers may add it"),
          `without Web Serial on ${platform} the page says how to get a browser that flashes ("${how}")`);
    await other.close();
  }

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

// A tab with the stand-in port listed, the file helpers and silent Web
// Audio installed, on the platform named (as the browser reports it);
// before(), when given, runs in the tab before the page's scripts too;
// ports, when given, lists the stand-in ports by what getInfo() gives.
async function fakeTab(platform = "Linux", before = null, ports = [{}]) {
  const tab = await browser.newPage();
  if (before) await tab.evaluateOnNewDocument(before);
  await tab.evaluateOnNewDocument(installFakeSerial, ports);
  await tab.evaluateOnNewDocument(installFileHelpers);
  await tab.evaluateOnNewDocument(installFakeAudio);
  await tab.evaluateOnNewDocument(reportPlatform, platform);
  await tab.goto(origin + "/", { waitUntil: "networkidle0" });
  await tab.waitForFunction(() => document.getElementById("port").options.length > 1, { timeout: 60000 });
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
  await tab.waitForFunction((title) => document.title === title, { timeout: 60000 }, title);
}
// Presses START and waits for the run's end; its message and the image the device received.
async function flashNow(tab) {
  await tab.evaluate(() => document.getElementById("start").click());
  await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                  document.getElementById("message").textContent !== "", { timeout: 60000 });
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

  await accessibilityTests(plain, plainNative);
  await failureTests(plain, plainNative);
  await soundTests(plain, plainNative);

  // Web Serial's default buffer of 255 bytes would cut every packet in two.
  await group("one write per packet", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    const { message } = await flashNow(tab);
    const session = await tab.evaluate(() => {
      const { options, writes } = fakeSerial.sessions.at(-1);
      return { bufferSize: options.bufferSize, writes };
    });
    const split = session.writes.filter((length) => length !== 1 && length % 257 !== 0);
    check(message.startsWith("Done") && session.bufferSize >= 257 && split.length === 0,
          `the port is opened with a buffer of ${session.bufferSize} bytes and every packet reaches the device whole ` +
          `(${session.writes.length} writes, ${split.length} that cut a packet)`);
    await tab.close();
  });

  // Two tabs of the page and one port: a second START while the first tab
  // flashes is refused with a message, and the first download ends whole.
  // (A tab in the background draws no frames: each is brought to the front
  // before it is waited on.)
  await group("a second tab", async () => {
    const first = await fakeTab(), second = await fakeTab();
    try {
      await pick(second, plain, plainNative.title);
      await first.bringToFront();
      await pick(first, plain, plainNative.title);
      await first.evaluate(() => { fakeSerial.hold = true; document.getElementById("start").click(); });
      await first.waitForFunction(() => fakeSerial.held.length > 0, { timeout: 60000 });
      await second.bringToFront();
      await second.evaluate(() => document.getElementById("start").click());
      await second.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                         document.getElementById("message").textContent !== "", { timeout: 60000 });
      const refused = await shown(second);
      const kind = await second.$eval("#message", (element) => element.dataset.kind);
      await first.bringToFront();
      await first.evaluate(() => fakeSerial.answer());
      await first.waitForFunction(() => document.getElementById("start").textContent === "START", { timeout: 60000 });
      const firstEnd = (await shown(first)).message;
      const firstImage = Buffer.from(await first.evaluate(() => fakeSerial.lastImage()));
      check(refused.opens === 0 && kind === "busy" && /Another tab of this page is flashing this port/.test(refused.message) &&
            !refused.start && firstEnd.startsWith("Done") && firstImage.equals(plainNative.image),
            `a second tab's START while the first flashes the port: refused ("${refused.message}", ${refused.opens} ` +
            `opens), and the first ends "${firstEnd}"`);
      await second.bringToFront();
      const { message } = await flashNow(second);
      check(message.startsWith("Done"), `once the first tab's download has ended the second flashes (${message})`);
    } finally {
      await first.close();  // a tab left open would hold the port for the groups after this one
      await second.close();
    }
  });

  // Two adapters of one kind: the first tab flashes the second of them, and
  // the first is unplugged, so a tab that lists the ports now sees the one
  // being flashed first (as its own stand-ins show it). That tab's START on
  // it is refused; a port of another kind flashes meanwhile; a tab that
  // still lists both cannot tell them apart and is refused either one.
  await group("two ports of one kind", async () => {
    const ftdi = { usbVendorId: 0x0403, usbProductId: 0x6001 }, cp210x = { usbVendorId: 0x10c4, usbProductId: 0xea60 };
    const first = await fakeTab("Linux", null, [ftdi, ftdi]);
    const after = await fakeTab("Linux", null, [ftdi, cp210x]);
    const both = await fakeTab("Linux", null, [ftdi, ftdi]);
    const refusal = async (tab, place) => {
      await tab.bringToFront();
      await pick(tab, plain, plainNative.title);
      await tab.select("#port", String(place));
      await tab.evaluate(() => document.getElementById("start").click());
      await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                      document.getElementById("message").textContent !== "", { timeout: 10000 });
      return { ...(await shown(tab)), kind: await tab.$eval("#message", (element) => element.dataset.kind) };
    };
    try {
      await first.bringToFront();
      await pick(first, plain, plainNative.title);
      await first.select("#port", "1");
      await first.evaluate(() => { fakeSerial.hold = true; document.getElementById("start").click(); });
      await first.waitForFunction(() => fakeSerial.held.length > 0, { timeout: 10000 });
      const moved = await refusal(after, 0);
      check(moved.opens === 0 && moved.kind === "busy" && /flashing this port/.test(moved.message),
            `a tab that sees the port being flashed at another place is refused it ("${moved.message}", ` +
            `${moved.opens} opens)`);
      await after.select("#port", "1");
      const other = await flashNow(after);
      check(other.message.startsWith("Done"), `meanwhile a port of another kind flashes (${other.message})`);
      const alike = await refusal(both, 0);
      check(alike.opens === 0 && alike.kind === "busy" && /same kind \(usb:0403:6001\)/.test(alike.message),
            `a tab listing both ports of the kind is refused either ("${alike.message}")`);
      await first.bringToFront();
      await first.evaluate(() => fakeSerial.answer());
      await first.waitForFunction(() => document.getElementById("start").textContent === "START", { timeout: 20000 });
      const end = await first.evaluate(() => ({ message: document.getElementById("message").textContent,
                                                 ports: fakeSerial.sessions.map((session) => session.port) }));
      const image = Buffer.from(await first.evaluate(() => fakeSerial.lastImage()));
      check(end.message.startsWith("Done") && image.equals(plainNative.image) && end.ports.join() === "1",
            `the first tab's download of the second port ends whole ("${end.message}")`);
    } finally {
      await first.close();
      await after.close();
      await both.close();
    }
  });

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
                                      document.getElementById("message").textContent !== "", { timeout: 60000 });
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
    await tab.waitForFunction((title) => document.title === title, { timeout: 60000 }, plainNative.title);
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
    await tab.waitForFunction(() => window.blobReads > 1, { timeout: 60000 });
    await tab.evaluate(() => document.getElementById("start").click());
    const during = await shown(tab);
    check(during.start && during.port && during.file.includes("loading") && during.opens === 0,
          `while a file loads, START and the port list are disabled and the load is shown ("${during.file}")`);
    // A newer pick replaces a load that has not finished.
    await dropBytes(tab, plain, "newer.bin");
    await tab.evaluate(() => { window.loadGate = null; window.openLoadGate(); });
    await tab.waitForFunction(() => !document.getElementById("file-name").textContent.includes("loading") &&
                                    !document.getElementById("start").disabled, { timeout: 60000 });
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
    await tab.waitForFunction(() => fakeSerial.held.length > 0, { timeout: 60000 });
    await dropBytes(tab, sealed, "other.bin");
    const during = await shown(tab);
    await tab.evaluate(() => fakeSerial.answer());
    await tab.waitForFunction(() => document.getElementById("start").textContent === "START", { timeout: 60000 });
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
      await tab.waitForFunction(() => !document.getElementById("file-name").textContent.includes("loading"), { timeout: 60000 });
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
        await tab.waitForFunction(() => fakeSerial.opens > 0, { timeout: 60000 });
        await tab.evaluate((count) => { for (let i = 0; i < count; ++i) document.getElementById("start").click(); }, during);
      }
      await tab.evaluate(() => { fakeSerial.openGate = null; fakeSerial.letOpen(); });
      await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                      document.getElementById("message").textContent !== "", { timeout: 60000 });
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

// ---- accessibility, failures with their fixes, sound ---------------------

// Chromium's accessibility tree, as a screen reader gets it: each node's role,
// name, value and properties by name.
async function axNodes(tab) {
  const cdp = await tab.createCDPSession();
  await cdp.send("Accessibility.enable");
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  return nodes.filter((node) => !node.ignored).map((node) => ({
    id: node.nodeId, children: node.childIds || [], role: node.role?.value, name: node.name?.value ?? "", value: node.value?.value,
    props: Object.fromEntries((node.properties || []).map((p) => [p.name, p.value.value])),
  }));
}
// The bar's node, its value text filled in from aria-valuetext where the
// DevTools protocol leaves it empty (this Chromium reports valuetext "" for
// every range, while it hands the attribute to screen readers).
async function progressNode(tab, nodes) {
  const node = (nodes || (await axNodes(tab))).find((node) => node.role === "progressbar");
  if (node && !node.props.valuetext) {
    node.props.valuetext = await tab.$eval("[role=progressbar]", (bar) => bar.getAttribute("aria-valuetext"));
  }
  return node;
}
// The bar's range and value as read out, and the percentage they give (truncated, as the bar shows it).
function barSays(node) {
  const { valuemin: min, valuemax: max } = node.props;
  return { text: node.props.valuetext, expected: `${Math.trunc((100 * (node.value - min)) / (max - min))}%`, node };
}

async function accessibilityTests(plain, plainNative) {
  await group("the accessibility tree", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    const nodes = await axNodes(tab);
    const named = (role) => nodes.filter((node) => node.role === role).map((node) => node.name);
    const controls = nodes.filter((node) => node.props.focusable);
    check(controls.length >= 6 && controls.every((node) => node.name.trim() !== ""),
          `every control has a name: ${controls.map((node) => `${node.role} "${node.name}"`).join(", ")}`);
    check(named("combobox").includes("Serial port") && named("button").includes("START") &&
          named("checkbox").some((name) => /tone/.test(name)) && named("checkbox").some((name) => /all ports/.test(name)),
          "the port list, START and both checkboxes are named for what they do");

    const start = barSays(await progressNode(tab));
    check(start.node.name === "Download progress" && start.node.value === 0 && start.text === "0%",
          `at 0 % the bar is a progressbar named Download progress reading "${start.text}"`);
    // Mid-way: the device answers the hello and half the packets, then waits.
    const packets = Math.ceil(plainNative.image.length / 256);
    await tab.evaluate((limit) => {
      window.spoken = [];
      new MutationObserver(() => spoken.push(document.getElementById("message").textContent))
        .observe(document.getElementById("message"), { childList: true, characterData: true, subtree: true });
      fakeSerial.answerLimit = limit;
      document.getElementById("start").click();
    }, 1 + Math.floor(packets / 2));
    await tab.waitForFunction(() => Number(document.getElementById("progress").getAttribute("aria-valuenow")) > 0 &&
                                    fakeSerial.held.length > 0, { timeout: 60000 });
    await tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const mid = barSays(await progressNode(tab));
    check(mid.node.value > 0 && mid.text === mid.expected && mid.text !== "0%",
          `mid-way the bar reads "${mid.text}" (value ${mid.node.value} of ${mid.node.props.valuemax})`);
    await tab.evaluate(() => fakeSerial.answer());
    await tab.waitForFunction(() => document.getElementById("start").textContent === "START", { timeout: 60000 });
    const after = await axNodes(tab);
    const status = after.find((node) => node.role === "status");
    const statusText = after.find((node) => status?.children.includes(node.id) && node.role === "StaticText");
    const spoken = (await tab.evaluate(() => spoken)).filter((text) => text !== "");
    check(status && status.props.live === "polite" && status.props.atomic === true &&
          statusText?.name.startsWith("Done") && spoken.length === 1 && spoken[0].startsWith("Done"),
          `the end is announced once in a polite live region (${JSON.stringify(spoken)})`);
    const end = barSays(await progressNode(tab, after));
    check(end.text === "0%" && end.node.props.valuemax === mid.node.props.valuemax,
          `at the end the bar is back at "${end.text}", as the window's is`);

    // The keyboard alone: Tab goes through the controls in reading order, and Space on START flashes.
    await tab.evaluate(() => document.activeElement.blur());
    const order = [];
    for (let i = 0; i < 6; ++i) {
      await tab.keyboard.press("Tab");
      order.push(await tab.evaluate(() => document.activeElement.id));
    }
    check(order.join(",") === "firmware,port,start,all-ports,timeout,sound", `Tab order: ${order.join(", ")}`);
    await tab.focus("#start");
    await tab.keyboard.press("Space");
    await tab.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                                    document.getElementById("message").textContent.startsWith("Done") &&
                                    fakeSerial.sessions.length === 2, { timeout: 60000 });
    check(true, "Space on the focused START flashes the board");
    await tab.close();
  });
}

// Each way the port can fail to open, on the platform the browser reports:
// the message names the cause and its fix, nothing is sent, START is ready again.
async function failureTests(plain, plainNative) {
  const cases = [
    ["Linux, refused", "Linux", ["NetworkError", "Failed to open serial port."], false, "refused",
     [/dialout/, /usermod -aG dialout/, /log out and\s+in again/, /snap connect chromium:raw-usb/, /close it/]],
    ["Windows, refused", "Windows", ["NetworkError", "Failed to open serial port."], false, "refused",
     [/one program open a COM port/, /driver/], [/dialout/]],
    ["macOS, refused", "macOS", ["NetworkError", "Failed to open serial port."], false, "refused", [/close it/], [/dialout/]],
    ["already open in this page", "Linux", ["InvalidStateError", "The port is already open."], false, "alreadyOpen",
     [/already open/]],
    ["the port vanished", "Linux", ["NetworkError", "Failed to open serial port."], true, "vanished",
     [/unplugged/, /cable/]],
    ["blocked by the browser", "Linux", ["SecurityError", "Access denied."], false, "blocked", [/allow serial ports/]],
  ];
  for (const [name, platform, error, unplugged, kind, wanted, unwanted = []] of cases) {
    await group(name, async () => {
      const tab = await fakeTab(platform);
      await pick(tab, plain, plainNative.title);
      await tab.evaluate((error, unplugged) => {
        fakeSerial.openError = error;
        fakeSerial.unplugged = unplugged;
        document.getElementById("start").click();
      }, error, unplugged);
      await tab.waitForFunction(() => document.getElementById("message").dataset.kind, { timeout: 60000 });
      const after = await shown(tab);
      const got = await tab.evaluate(() => ({ kind: document.getElementById("message").dataset.kind,
                                              sent: fakeSerial.sessions.length }));
      const missing = wanted.filter((pattern) => !pattern.test(after.message));
      const extra = unwanted.filter((pattern) => pattern.test(after.message));
      check(got.kind === kind && missing.length === 0 && extra.length === 0 && got.sent === 0 && !after.start,
            `${name}: ${kind}, "${after.message}"${missing.length ? " lacks " + missing.join(" ") : ""}` +
            `${extra.length ? " has " + extra.join(" ") : ""}`);
      await tab.close();
    });
  }

  await group("the port picker's filter", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    const pickAndFlash = async () => {
      await tab.select("#port", "request");
      await flashNow(tab);
    };
    await pickAndFlash();
    await tab.click("#all-ports");
    await pickAndFlash();
    const requests = await tab.evaluate(() => fakeSerial.requests);
    const vendors = (requests[0]?.filters || []).map((filter) => filter.usbVendorId);
    check([0x0403, 0x10c4, 0x1a86, 0x067b, 0x2341].every((vendor) => vendors.includes(vendor)) && requests[1] &&
          !requests[1].filters,
          `"Another port…" offers FTDI, CP210x, CH340, PL2303 and CDC ACM boards; with "show all ports" every port ` +
          `(${vendors.map((vendor) => vendor.toString(16)).join(" ")})`);
    await tab.close();
  });
}

// Tones: none by default; a ticked box is remembered, and done and a failure sound different.
async function soundTests(plain, plainNative) {
  await group("tones", async () => {
    const tab = await fakeTab();
    await pick(tab, plain, plainNative.title);
    await flashNow(tab);
    const silent = await tab.evaluate(() => ({ tones: tones.length, checked: document.getElementById("sound").checked }));
    check(silent.tones === 0 && !silent.checked, "no tone by default");
    await tab.click("#sound");
    await tab.reload({ waitUntil: "networkidle0" });
    await tab.waitForFunction(() => document.getElementById("port").options.length > 1, { timeout: 60000 });
    await pick(tab, plain, plainNative.title);
    const remembered = await tab.$eval("#sound", (box) => box.checked);
    await flashNow(tab);
    const done = await tab.evaluate(() => tones.splice(0));
    await tab.evaluate(() => {
      fakeSerial.openError = ["NetworkError", "Failed to open serial port."];
      document.getElementById("start").click();
    });
    await tab.waitForFunction(() => tones.length > 0, { timeout: 60000 });
    const failed = await tab.evaluate(() => tones.splice(0));
    const pitches = (notes) => notes.map(([frequency]) => frequency).join(",");
    check(remembered && done.length > 0 && failed.length > 0 && pitches(done) !== pitches(failed) &&
          done.at(-1)[0] > done[0][0] && failed.at(-1)[0] < failed[0][0],
          `the box is remembered; done rises (${pitches(done)} Hz), a failure falls (${pitches(failed)} Hz)`);
    await tab.close();
  });

  // Storage blocked for the page: the box shows what the page does, ticked
  // or not, and the choice holds for the visit.
  await group("tones without storage", async () => {
    const tab = await fakeTab("Linux", blockStorage);
    await pick(tab, plain, plainNative.title);
    const before = await tab.$eval("#sound", (box) => box.checked);
    await tab.click("#sound");
    const ticked = await tab.evaluate(() => ({ checked: document.getElementById("sound").checked,
                                               message: document.getElementById("message").textContent }));
    await flashNow(tab);
    const played = await tab.evaluate(() => tones.splice(0).length);
    await tab.click("#sound");
    const unticked = await tab.$eval("#sound", (box) => box.checked);
    await flashNow(tab);
    const after = await tab.evaluate(() => tones.length);
    check(!before && ticked.checked && played > 0 && !unticked && after === 0 && /for this visit/.test(ticked.message),
          `with storage blocked a ticked box plays the tone (${played} notes) and an unticked one none (${after}); ` +
          `"${ticked.message}"`);
    await tab.close();
  });
}
