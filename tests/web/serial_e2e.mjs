// The page flashing through the real Web Serial stack of headless Chromium,
// against velmora-cli simulate. Chromium lists only real serial devices, so
// this runs in a private mount namespace (tests/web/serial_e2e.sh) where the
// simulator's pseudo-terminal is bind-mounted over /dev/ttyS0, which a
// managed policy lets the page use without a person's pick.
// Usage (inside that namespace): node tests/web/serial_e2e.mjs WEB_OUT_DIR VELMORA_CLI HTTP_PORT
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";
import { serveFolder } from "./static_server.mjs";

const [webDir, cli, httpPort] = process.argv.slice(2);  // absolute paths (serial_e2e.sh)
const work = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
const { origin, close: closeServer } = await serveFolder(webDir, Number(httpPort));

// A simulated device whose pseudo-terminal stands in for /dev/ttyS0.
async function startDevice(options) {
  const device = spawn(cli, ["simulate", ...options], { stdio: ["ignore", "pipe", "ignore"] });
  const lines = [];
  let buffered = "";
  device.stdout.on("data", (chunk) => {
    buffered += chunk;
    const parts = buffered.split("\n");
    buffered = parts.pop();
    lines.push(...parts);
  });
  // Its first line is its pseudo-terminal; the bound is only a fail-safe.
  for (let i = 0; i < 6000 && lines.length === 0; ++i) await new Promise((resolve) => setTimeout(resolve, 10));
  if (lines.length === 0) throw new Error("velmora-cli simulate printed no port within 60 s");
  const pty = lines.shift();
  execFileSync("mount", ["--bind", pty, "/dev/ttyS0"]);
  // Never the machine's console: only a pseudo-terminal (major 136) may stand there.
  if (Number(statSync("/dev/ttyS0").rdev >> 8 & 0xfff) < 136 || Number(statSync("/dev/ttyS0").rdev >> 8 & 0xfff) > 143) {
    throw new Error("/dev/ttyS0 is not the simulator's pseudo-terminal here: refusing to go on");
  }
  return { device, lines, pty };
}
async function stopDevice({ device }) {
  if (device.exitCode === null) device.kill("SIGINT");
  await new Promise((resolve) => (device.exitCode !== null ? resolve() : device.on("exit", resolve)));
  execFileSync("umount", ["/dev/ttyS0"]);
}

const plain = join(work, "plain.bin"), sealed = join(work, "sealed.bin");
execFileSync(cli, ["sample", plain]);
execFileSync(cli, ["sample", sealed, "--sealed"]);
const imageOf = (file) => {
  execFileSync(cli, ["inspect", file, "--image", join(work, "expected")]);
  return readFileSync(join(work, "expected"));
};

const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  failed += ok ? 0 : 1;
};

// Opens the page, loads file, picks the listed port and presses START.
async function flash(file) {
  const page = await browser.newPage();
  await page.goto(origin + "/", { waitUntil: "networkidle0" });
  await (await page.$("input#firmware")).uploadFile(file);
  await page.waitForFunction(() => document.title !== "Velmora", { timeout: 60000 });
  await page.waitForFunction(() => document.getElementById("port").options.length > 1, { timeout: 60000 });
  await page.select("#port", "0");
  await page.click("#start");
  return page;
}
const finished = (page, timeout = 60000) =>
  page.waitForFunction(() => document.getElementById("start").textContent === "START" &&
                             document.getElementById("message").textContent !== "", { timeout })
      .then(() => page.$eval("#message", (element) => element.textContent));

// The page's limit: the same image over the same port from a bare loop in
// the page's origin, with the page's line and buffer: write the hello or a
// packet, read the answer, nothing else (no session, no bar, no checks).
async function bareLoop(image) {
  const tab = await browser.newPage();
  await tab.goto(origin + "/", { waitUntil: "networkidle0" });
  await tab.waitForFunction(() => page.rules !== null, { timeout: 60000 });
  await tab.evaluate(async (bytes) => {
    const [port] = await navigator.serial.getPorts();
    await port.open({ ...page.rules.line, bufferSize: 4096 });
    const writer = port.writable.getWriter(), reader = port.readable.getReader();
    const answer = async () => {
      const { done } = await reader.read();
      if (done) throw new Error("the port closed");
    };
    await writer.write(Uint8Array.of(0xee));
    await answer();
    for (let at = 0; at < bytes.length; at += 256) {
      const packet = new Uint8Array(257);
      packet.set(bytes.slice(at, at + 256));
      packet[256] = packet.subarray(0, 256).reduce((sum, byte) => (sum + byte) & 0xff, 0);
      await writer.write(packet);
      await answer();
    }
    await reader.cancel();
    reader.releaseLock();
    writer.releaseLock();
    await port.close();
  }, [...image]);
  await tab.close();
}

try {
  for (const [name, file, faults] of [["plain, clean line", plain, []],
                                      ["sealed, clean", sealed, []], ["sealed, resends, damaged packets and noise", sealed,
                                       ["--resend-every", "5", "--corrupt-every", "11", "--noise"]]]) {
    const out = join(work, "received-" + name.length);
    const device = await startDevice(["--out", out, ...faults]);
    const page = await flash(file);
    const began = Date.now();
    const message = await finished(page);
    console.log(`    ${name}: ${((Date.now() - began) / 1000).toFixed(2)} s`);
    await new Promise((resolve) => (device.device.exitCode !== null ? resolve() : device.device.on("exit", resolve)));
    check(message.startsWith("Done") && (await page.title()) === "Download-[qor.bin]" &&
          readFileSync(out).equals(imageOf(file)), `${name}: byte for byte (${message})`);
    await page.close();
    await stopDevice(device);
  }

  {
    const device = await startDevice(["--hangup-after", "3"]);
    const page = await flash(sealed);
    const message = await finished(page);
    check(message.startsWith("The download did not complete"), `a device that hangs up mid-way: "${message}"`);
    await page.close();
    await stopDevice(device);
  }

  {
    // The optional time-out: a device that stops answering ends the run with a message.
    const device = await startDevice(["--silent-after", "2"]);
    const page = await browser.newPage();
    await page.goto(origin + "/", { waitUntil: "networkidle0" });
    await (await page.$("input#firmware")).uploadFile(sealed);
    await page.waitForFunction(() => document.getElementById("port").options.length > 1, { timeout: 60000 });
    await page.$eval("#timeout", (input) => { input.value = "1"; });
    await page.select("#port", "0");
    await page.click("#start");
    const message = await finished(page);
    check(message.includes("no progress for 1 s"), `a silent device with the time-out set: "${message}"`);
    await page.close();
    await stopDevice(device);
  }

  {
    const out = join(work, "received-stop");
    const device = await startDevice(["--serve", "--baud", "115200", "--out", out]);
    const page = await flash(sealed);
    await page.waitForFunction(() => page.pos > 2000, { timeout: 60000 });
    await page.click("#start");  // STOP
    const stopped = await finished(page);
    await page.click("#start");  // START again: the whole image
    const message = await page.waitForFunction(() => document.getElementById("message").textContent.startsWith("Done"),
                                               { timeout: 60000 }).then(() => page.$eval("#message", (e) => e.textContent));
    for (let i = 0; i < 1200 && device.lines.filter((line) => line.startsWith("image verified")).length === 0; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    check(stopped === "Stopped." && message.startsWith("Done") && readFileSync(out).equals(imageOf(sealed)),
          "STOP mid-way, then START delivers the whole image");
    await page.close();
    await stopDevice(device);
  }
  // Paced at 115200: the page against velmora-cli flash and against a bare
  // loop in the browser, as the device times them (hello to the last
  // acknowledgement); a screenshot mid-way.
  {
    const paced = join(work, "paced.bin"), out = join(work, "received-paced");
    execFileSync(cli, ["sample", paced, "--sealed", "--size", "32768"]);
    const device = await startDevice(["--serve", "--baud", "115200", "--out", out]);
    const seconds = async (count) => {
      for (let i = 0; i < 1200 && device.lines.filter((l) => l.startsWith("image verified")).length < count; ++i) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const line = device.lines.filter((l) => l.startsWith("image verified"))[count - 1] || "";
      return Number((line.match(/, ([0-9.]+) s$/) || [])[1]);
    };
    const page = await flash(paced);
    await page.waitForFunction(() => page.pos > 12000, { timeout: 60000 });
    if (process.env.VELMORA_WEB_SHOTS) {
      await (await page.$("#window")).screenshot({ path: join(process.env.VELMORA_WEB_SHOTS, "web-mid-transfer.png") });
    }
    await finished(page);
    const web = await seconds(1);
    await page.close();
    execFileSync(cli, ["flash", "--port", device.pty, "--file", paced], { stdio: "ignore" });
    const native = await seconds(2);
    await bareLoop(imageOf(paced));
    const bare = await seconds(3);
    // Figures, not a pass or fail: timings on a shared machine are noise-prone.
    check(web > 0 && native > 0 && bare > 0 && readFileSync(out).equals(imageOf(paced)), "paced at 115200: byte for byte");
    console.log(`     figure: paced at 115200, ${readFileSync(paced).length} bytes: the page ${web.toFixed(3)} s, ` +
                `velmora-cli flash ${native.toFixed(3)} s (${(100 * web / native).toFixed(1)}%), a bare loop in the ` +
                `browser ${bare.toFixed(3)} s: page / bare loop ${(web / bare).toFixed(3)}`);
    await stopDevice(device);
  }
} finally {
  await browser.close();
  closeServer();
}
process.exit(failed ? 1 : 0);
