// The WebAssembly build of the loader against the native one: for a table of
// firmware files, both accept or reject alike, and the image, title and
// check value are byte for byte the same as velmora-cli inspect gives.
// Usage: node tests/web/loader_test.mjs WEB_OUT_DIR VELMORA_CLI
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const [webDir, cli] = process.argv.slice(2).map((path) => resolve(path));
const require = createRequire(import.meta.url);
const createVelmora = require(join(webDir, "velmora.js"));
// Under Node 18 and later the loader would fetch() the file path: hand it the bytes.
const velmora = await createVelmora({ wasmBinary: readFileSync(join(webDir, "velmora.wasm")) });
const work = mkdtempSync(join(tmpdir(), "velmora-web-"));

function sample(name, ...options) {
  const path = join(work, name);
  execFileSync(cli, ["sample", path, ...options]);
  return path;
}
function file(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}
// velmora-cli inspect's verdict, image and fields.
function native(path) {
  const image = join(work, "native.img");
  let report, accepted = true;
  try {
    report = execFileSync(cli, ["inspect", path, "--image", image], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (failure) {
    accepted = false;
    report = failure.stdout;
  }
  const field = (label) => (report.match(new RegExp(`^${label}:\\s+(.*)$`, "m")) || [])[1];
  return { accepted, image: accepted ? readFileSync(image) : null, title: field("time stamps"), check: field("check value") };
}
function wasm(path) {
  const bytes = readFileSync(path);
  const at = velmora._malloc(bytes.length || 1);
  velmora.HEAPU8.set(bytes, at);
  const accepted = velmora._velmora_load(at, bytes.length) === 1;
  velmora._free(at);
  const report = JSON.parse(velmora.UTF8ToString(velmora._velmora_report()));
  if (!accepted && !report.reason) throw new Error("a rejection without its reason");
  const length = velmora._velmora_transfer_length();
  const image = Buffer.from(velmora.HEAPU8.subarray(velmora._velmora_image(), velmora._velmora_image() + length));
  return { accepted, report, image };
}

const cases = [
  ["plain sample", sample("plain.bin")],
  ["sealed sample", sample("sealed.bin", "--sealed")],
  ["largest plain", sample("plain-big.bin", "--size", "20000")],
  ["sealed, about 1 MiB", sample("sealed-big.bin", "--sealed", "--size", "1048000")],
  ["sealed, too large for 1 MiB", sample("sealed-huge.bin", "--sealed", "--size", "1100000")],
  ["shorter than 16 bytes", file("short.bin", Buffer.from("QOR"))],
  ["no firmware at all", file("text.bin", Buffer.alloc(4096, 0x41))],
];
let failed = 0;
for (const [name, path] of cases) {
  const expected = native(path), got = wasm(path);
  const problems = [];
  if (got.accepted !== expected.accepted) problems.push(`accepted ${got.accepted}, native ${expected.accepted}`);
  if (expected.accepted) {
    if (!got.image.equals(expected.image)) problems.push("the image differs from the native one");
    if (got.report.title !== expected.title) problems.push(`title "${got.report.title}", native "${expected.title}"`);
    const check = "0x" + got.report.checkValue.toString(16).toUpperCase().padStart(8, "0");
    if (check !== expected.check) problems.push(`check value ${check}, native ${expected.check}`);
  }
  console.log(`${problems.length ? "FAIL" : "ok  "} ${name}${problems.length ? ": " + problems.join("; ") : ""}`);
  failed += problems.length ? 1 : 0;
}
// The download session in WebAssembly against a device played here: the
// lines idle as the port opens, the hello with DTR up, one packet per 0x80,
// the same packet again for 0xFF, the finish, and the lines idle at the end.
{
  const { image } = wasm(cases[1][1]);
  const outbox = () => {
    const bytes = Buffer.from(velmora.HEAPU8.subarray(velmora._velmora_outbox(), velmora._velmora_outbox() + velmora._velmora_outbox_size()));
    velmora._velmora_outbox_clear();
    return bytes;
  };
  const read = (...bytes) => {
    const at = velmora._velmora_inbox(bytes.length);
    velmora.HEAPU8.set(bytes, at);
    velmora._velmora_session_read(bytes.length);
  };
  const lines = () => `DTR ${velmora._velmora_dtr()} RTS ${velmora._velmora_rts()}`;
  const problems = [];
  velmora._velmora_session_open();
  if (lines() !== "DTR 0 RTS 0") problems.push(`${lines()} as the port opens`);
  velmora._velmora_session_begin(0, 0);
  if (lines() !== "DTR 1 RTS 0") problems.push(`${lines()} while the transfer runs`);
  if (!outbox().equals(Buffer.from([0xee]))) problems.push("no hello first");
  const received = [];
  for (let packet = 0; !velmora._velmora_finished() && packet < 10000; ++packet) {
    read(0x80);
    let sent = outbox();
    if (velmora._velmora_finished()) break;
    if (packet % 7 === 3) {  // ask for this one again, after noise in the same read
      read(0x13, 0xff);
      if (!outbox().equals(sent)) problems.push(`packet ${packet} sent again differs`);
    }
    const sum = sent.subarray(0, 256).reduce((a, b) => (a + b) & 0xff, 0);
    if (sent.length !== 257 || sent[256] !== sum) problems.push(`packet ${packet}: length ${sent.length} or sum wrong`);
    received.push(sent.subarray(0, 256));
  }
  const all = Buffer.concat(received);
  if (!all.subarray(0, image.length).equals(image) || all.subarray(image.length).some((b) => b !== 0)) {
    problems.push("the packets do not carry the image and its zero fill");
  }
  if (velmora._velmora_position() !== Math.floor(4 * image.length / 3)) problems.push("the bar does not end at 4T/3");
  const rules = JSON.parse(velmora.UTF8ToString(velmora._velmora_rules()));
  velmora._velmora_session_end(rules.outcomes.indexOf("ok"));
  if (lines() !== "DTR 0 RTS 0") problems.push(`${lines()} at the end`);
  console.log(`${problems.length ? "FAIL" : "ok  "} the download session in WebAssembly${problems.length ? ": " + problems.join("; ") : ""}`);
  failed += problems.length ? 1 : 0;
}
// The stall rule through the bridge, on times handed in: a silent device
// stalls once more than the time-out has passed since the first look.
{
  velmora._velmora_session_open();
  velmora._velmora_session_begin(0, 1000);
  const looks = [100, 1100, 1101].map((at) => velmora._velmora_session_stalled(at));
  const ok = looks.join() === "0,0,1";
  console.log(`${ok ? "ok  " : "FAIL"} the stall rule in WebAssembly${ok ? "" : ": " + looks.join()}`);
  failed += ok ? 0 : 1;
}
process.exit(failed ? 1 : 0);
