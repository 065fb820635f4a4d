// The page: the window's behaviour over Web Serial. The firmware is read and
// loaded in WebAssembly and never leaves this machine; the page talks to
// nothing but the serial port and its own files. The download's rules (the
// line, the modem lines, the protocol, the bar's range and colours, the
// stall rule, the outcomes) are the core's, from the module; this file
// carries the Web Serial mechanics and the page's words.
"use strict";

const TITLE = "Velmora";
const $ = (id) => document.getElementById(id);

const page = {
  velmora: null,
  loaded: false,
  fileName: "",
  file: null,         // the File loaded: checked again before START sends it
  fileSize: 0,        // its size and modification time when it was read
  fileModified: 0,
  loading: null,      // the load that runs: { file, superseded }
  loadQueue: Promise.resolve(),  // loads run one after another
  ports: [],          // the SerialPort objects this page may use, as listed
  running: null,      // the download that runs, from START to its end: { port, reader, stopped, ... }
  rules: null,        // the core's rules (velmora_rules)
  upper: 0,           // the bar's upper bound for the file loaded
  pos: 0,
};

// What the page says at a run's end, by outcome name.
const END_MESSAGES = {
  ok: () => `Done: ${page.velmora._velmora_transfer_length()} bytes sent and acknowledged.`,
  stopped: () => "Stopped.",
  lost: () => "The download did not complete: the device vanished or the port closed. Check the cable and the " +
              "board, then press START again.",
  "no-progress": (run) => `The download did not complete: no progress for ${run.timeoutSeconds} s: the device stopped ` +
                    "answering. Check that the board is waiting for its firmware, then press START again.",
};
// The tone each outcome plays when sound is on; a stop plays none.
const END_TONES = { ok: "done", lost: "failed", "no-progress": "failed" };
// The outcomes by their reason words, valued as the core's DownloadOutcome: filled from the
// module's rules, each checked to have its message.
const Outcome = {};

function takeRules(velmora) {
  page.rules = JSON.parse(velmora.UTF8ToString(velmora._velmora_rules()));
  page.rules.outcomes.forEach((name, value) => {
    if (!END_MESSAGES[name]) throw new Error(`the page has no message for the outcome ${name}`);
    Outcome[name] = value;
  });
  Object.freeze(Outcome);
}

// The message line is a live region: each new text is read out once.
function say(text, ok = false) {
  const message = $("message");
  if (message.textContent !== text) message.textContent = text;
  message.className = ok ? "ok" : "";
  delete message.dataset.kind;
}

// Draws the bar and tells assistive technology where it stands: the range,
// the position and, as the value read out, the text the bar shows.
function setBar(pos) {
  page.pos = pos;
  const lower = page.rules.progressLower, upper = page.upper;
  const bar = $("progress");
  drawBar(bar, page.velmora, page.rules.bar, pos, lower, upper);
  bar.setAttribute("aria-valuemin", String(lower));
  bar.setAttribute("aria-valuemax", String(upper));
  bar.setAttribute("aria-valuenow", String(pos));
  bar.setAttribute("aria-valuetext", lower < upper ? page.velmora.UTF8ToString(page.velmora._velmora_percent_text(pos, lower, upper)) : "");
}

// ---- the firmware file -------------------------------------------------

const FILE_PROMPT = "qor.bin: choose it, or drop it here";

// A picked or dropped file. Every pick loads, the same name again included;
// none is taken while a download runs, and a newer pick replaces a load that
// has not finished.
function pickFile(file) {
  if (page.running) {
    say(`${file.name} was not loaded: a download is running. Stop it first, then pick the file again.`);
    return;
  }
  if (page.loading) page.loading.superseded = true;
  const load = { file, superseded: false };
  page.loading = load;
  updateStart();
  page.loadQueue = page.loadQueue.then(() => loadPicked(load));
}

function showLoading(load, fraction) {
  if (load.superseded) return;
  $("drop").classList.add("loading");
  $("file-name").textContent = `${load.file.name}: loading… ${Math.floor(fraction * 100)}% of ` +
                               formatBytes(load.file.size);
}

// Reads and loads load.file; resolves to the loader's result or a LoadFailure.
async function readLoad(load) {
  showLoading(load, 0);
  const size = load.file.size, modified = load.file.lastModified;
  try {
    const result = await readFirmware(page.velmora, load.file, (fraction) => showLoading(load, fraction),
                                      () => load.superseded);
    return { ...result, size, modified };
  } catch (failure) {
    if (failure instanceof LoadFailure) return { failure };
    return { failure: new LoadFailure("unreadable", `${load.file.name} could not be loaded: ${failure.message}`) };
  }
}

function endLoading(load) {
  if (page.loading !== load) return;  // a newer load runs, and shows itself
  page.loading = null;
  $("drop").classList.remove("loading");
}

// A pick's load: a file that cannot be loaded leaves the file loaded before
// loaded, and shown. A load that reached the loader is shown even when a
// newer pick came meanwhile, since the module now holds its image; the newer
// pick's load follows.
async function loadPicked(load) {
  if (load.superseded) return;
  say("");
  const outcome = await readLoad(load);
  endLoading(load);
  if (!outcome.failure) {
    showLoaded(load.file, outcome);
  } else if (!load.superseded) {
    showFile();
    const kept = page.loaded ? ` ${page.fileName} stays loaded.` : page.file ? "" : " No file is loaded.";
    say(outcome.failure.message + kept);
  }
  updateStart();
}

// The file as the loader took it: its time stamps and report, or its rejection.
function showLoaded(file, { accepted, report, size, modified }) {
  page.loaded = accepted;
  page.file = file;
  page.fileName = file.name;
  page.fileSize = size;
  page.fileModified = modified;
  showFile();
  if (!page.loaded) {
    document.title = TITLE;
    say("Invalid qor.bin!");
    $("report").textContent = `${file.name} is rejected: ${report.reason}`;
  } else {
    document.title = report.title;
    say("");
    const check = "0x" + report.checkValue.toString(16).toUpperCase().padStart(8, "0");
    $("report").textContent =
      `form: ${report.form}\nrecords: ${report.records}\ntime stamps: ${report.title}\n` +
      `payload length: ${report.payloadLength} bytes (P)\ntransfer length: ${report.transferLength} bytes\n` +
      `packets: ${report.packets} of 257 bytes\ncheck value: ${check}`;
    page.upper = page.velmora._velmora_progress_upper();
  }
  setBar(0);
}

function showFile() {
  $("file-name").textContent = page.file ? page.fileName : FILE_PROMPT;
}

// No file loaded: what was loaded no longer matches any file that can be read.
function forgetFile() {
  page.loaded = false;
  page.file = null;
  page.fileName = "";
  showFile();
  $("report").textContent = "";
  document.title = TITLE;
}

// Before START sends: the file loaded must still be the file picked. One whose
// size or time changed is loaded again; one that can no longer be read is
// forgotten, and nothing is sent. Resolves to true when the image is current.
async function fileStillCurrent() {
  const file = page.file;
  let failure;
  if (file.size !== page.fileSize || file.lastModified !== page.fileModified) {
    const load = { file, superseded: false };
    page.loading = load;
    updateStart();
    const outcome = await readLoad(load);
    endLoading(load);
    if (!outcome.failure) {
      showLoaded(file, outcome);
      return page.loaded;
    }
    failure = outcome.failure;
  } else {
    failure = await probeReadable(file);
    if (!failure) return true;
  }
  forgetFile();
  say(`${failure.message} Nothing was sent.`);
  return false;
}

// ---- the port list -----------------------------------------------------

function portLabel(port, index) {
  const kind = portKind(port);
  return kind === "serial" ? `Port ${index + 1}` : `Port ${index + 1} (${kind})`;
}

async function refreshPorts() {
  if (!("serial" in navigator)) return;
  const chosen = page.ports[$("port").selectedIndex];
  page.ports = await navigator.serial.getPorts();
  const select = $("port");
  select.replaceChildren();
  page.ports.forEach((port, index) => select.add(new Option(portLabel(port, index), String(index))));
  select.add(new Option("Another port…", "request"));
  const keep = page.ports.indexOf(chosen);
  select.selectedIndex = keep >= 0 ? keep : 0;
  updateStart();
}

async function chosenPort() {
  const select = $("port");
  if (select.value !== "request") return page.ports[select.selectedIndex];
  try {
    const options = portRequestOptions(page.rules.usbSerialChips, $("all-ports").checked);
    const port = await navigator.serial.requestPort(options);
    await refreshPorts();
    $("port").selectedIndex = page.ports.indexOf(port);
    return port;
  } catch {
    return null;  // the person closed the picker
  }
}

// The button takes one action at a time: START while nothing runs and a file
// is loaded (not while one loads), STOP from START's click until the run has
// ended, and nothing while a STOP is being carried out.
function updateStart() {
  const button = $("start"), serial = "serial" in navigator;
  const run = page.running;
  button.textContent = run ? "STOP" : "START";
  button.disabled = !serial || (run ? run.stopped : Boolean(page.loading) || !page.loaded);
  $("port").disabled = !serial || Boolean(run) || Boolean(page.loading);
  $("all-ports").disabled = !serial || Boolean(run);
  $("firmware").disabled = Boolean(run);
}

// ---- the download ------------------------------------------------------

// Sends what the protocol wrote. Writes are queued in order, so the page
// does not wait for each one to complete before it reads the next answer;
// a failed write shows as a lost port at the next read or at the end.
function writeOutbox(run) {
  const v = page.velmora;
  const size = v._velmora_outbox_size();
  if (size === 0) return;
  const bytes = v.HEAPU8.slice(v._velmora_outbox(), v._velmora_outbox() + size);
  v._velmora_outbox_clear();
  run.lastWrite = run.writer.write(bytes).catch((error) => { run.writeError = error; });
}

const TICK = Symbol("tick");
const after = (milliseconds) => new Promise((resolve) => setTimeout(() => resolve(TICK), milliseconds));

// The read to wait for next: one left outstanding by an earlier wait, or a new one.
function takeRead(run) {
  const read = run.outstanding || run.reader.read();
  run.outstanding = null;
  return read;
}

// Waits for the next read; at the core's watchdog interval asks stalled()
// whether to give up (then the read stays outstanding for whoever reads
// next). No watchdog: just the read.
async function nextRead(run, stalled) {
  const read = takeRead(run);
  if (!stalled) return read;
  for (;;) {
    const got = await Promise.race([read, after(page.rules.stallCheckMilliseconds)]);
    if (got !== TICK) return got;
    if (stalled()) {
      run.outstanding = read;
      return { stalled: true };
    }
  }
}

// Web Serial has no purge: whatever the device sent before the hello is read
// and dropped here, until nothing more arrives for 50 ms.
async function dropQueuedInput(run) {
  for (;;) {
    const read = takeRead(run);
    const got = await Promise.race([read, after(50)]);
    if (got === TICK) {
      run.outstanding = read;  // its bytes, when they come, are the device's answer to the hello
      return;
    }
    if (got.done) return;
  }
}

// Web Serial's buffers are 255 bytes unless the page asks for more, and a
// packet (257 bytes) would then reach the device in two writes: one buffer
// holds several packets.
const PORT_BUFFER_BYTES = 4096;

const PORT_BUSY = "Another tab of this page is flashing this port. Wait for that download to end (or close that " +
                  "tab), or choose another port, then press START again.";
const KIND_BUSY = (kind) => `Another tab of this page is flashing a port of the same kind (${kind}), perhaps this ` +
                  "one: tabs cannot tell two ports of one kind apart, so they flash them one at a time. Wait for " +
                  "that download to end (or close that tab), or choose a port of another kind, then press START again.";

// A port's USB identity: all that tells a port apart in every tab of this
// page. Its place in getPorts() does not: the list shifts when an earlier
// port of the same identity is unplugged, and a tab that read it after that
// would name another port by the same place.
function portKind(port) {
  const info = port.getInfo();
  if (info.usbVendorId === undefined) return "serial";
  const hex = (n) => n.toString(16).padStart(4, "0");
  return `usb:${hex(info.usbVendorId)}:${hex(info.usbProductId)}`;
}

// A port is flashed by one tab at a time: Web Serial lets a second tab open
// a port that another is flashing (where the system allows a second open),
// and the two then share the device's answers, so neither download can end.
// Tabs of this page take a lock (Web Locks) for a run, one per USB identity
// since nothing finer names the same port in every tab for the whole run;
// resolves to the function that releases it, or to null when another tab
// holds it. Where the browser has no locks, nothing is held.
function claimPort(port) {
  const none = () => {};
  if (!navigator.locks) return Promise.resolve(none);
  return new Promise((resolve) => {
    navigator.locks.request(`velmora port ${portKind(port)}`, { ifAvailable: true }, (lock) => {
      if (!lock) return resolve(null);
      return new Promise((release) => resolve(release));
    }).catch(() => resolve(none));
  });
}

// What a START refused by another tab's lock is told: with one port of its
// kind listed that tab holds this very port (or one that has gone).
function busyMessage(port) {
  const kind = portKind(port);
  const alike = page.ports.filter((other) => portKind(other) === kind).length;
  return alike > 1 ? KIND_BUSY(kind) : PORT_BUSY;
}

// START: the run exists from the click on, so that every later click is its
// STOP, which is honoured at each step: choosing the port, checking the
// file, opening the port, and the transfer.
async function start() {
  const run = { port: null, reader: null, writer: null, stopped: false, outstanding: null, lastWrite: null,
                writeError: null, drawPending: false, releasePort: null };
  page.running = run;
  updateStart();
  say("");
  setBar(0);
  const port = await chosenPort();
  if (!port && !run.stopped) return endUnsent(run);  // the person closed the picker
  if (run.stopped) return finish(run, Outcome.stopped);
  if (!(await fileStillCurrent())) return endUnsent(run);
  if (run.stopped) return finish(run, Outcome.stopped);
  run.releasePort = await claimPort(port);
  if (!run.releasePort) {
    endUnsent(run);
    say(busyMessage(port));
    $("message").dataset.kind = "busy";
    sound.play("failed");
    return;
  }
  try {
    await port.open({ ...page.rules.line, bufferSize: PORT_BUFFER_BYTES });
  } catch (error) {
    const failure = await describeOpenFailure(error, port);
    endUnsent(run);
    say(failure.text);
    $("message").dataset.kind = failure.kind;
    sound.play("failed");
    return;
  }
  run.port = port;
  page.velmora._velmora_session_open();
  await applyLines(port);
  run.writer = port.writable.getWriter();
  run.reader = port.readable.getReader();
  let outcome;
  try {
    outcome = run.stopped ? Outcome.stopped : await transfer(run);
  } catch {
    outcome = run.stopped ? Outcome.stopped : Outcome.lost;
  }
  await finish(run, outcome);
}

// A START that ended before the port was opened.
function endUnsent(run) {
  if (run && run.releasePort) run.releasePort();
  page.running = null;
  updateStart();
}

// Sets DTR and RTS as the session has them now: it says when they change.
async function applyLines(port) {
  const v = page.velmora;
  try {
    await port.setSignals({ dataTerminalReady: v._velmora_dtr() === 1, requestToSend: v._velmora_rts() === 1 });
  } catch {
    // Ports without modem lines (a pseudo-terminal) refuse this; the transfer does not need them.
  }
}

async function transfer(run) {
  const v = page.velmora;
  run.timeoutSeconds = Number($("timeout").value) || 0;
  // No packet acknowledged for the time-out: the run gives up, as velmora-cli flash --timeout does.
  const stalled = run.timeoutSeconds > 0 ? () => v._velmora_session_stalled(performance.now()) === 1 : null;
  await dropQueuedInput(run);
  if (run.stopped) return Outcome.stopped;  // not even the hello after a STOP
  v._velmora_session_begin(performance.now(), run.timeoutSeconds * 1000);
  await applyLines(run.port);
  writeOutbox(run);  // the hello
  for (;;) {
    const got = await nextRead(run, stalled);
    if (got.stalled) return Outcome["no-progress"];
    if (got.done) return run.stopped ? Outcome.stopped : Outcome.lost;
    if (run.writeError) throw run.writeError;
    run.outstanding = run.reader.read();  // asked for before acting: the answer to this packet may come at once
    actOn(run, got.value);
    if (v._velmora_finished()) {
      await run.lastWrite;
      if (run.writeError) throw run.writeError;
      return Outcome.ok;
    }
  }
}

// Hands a read to the session, which cuts it into the chunks the protocol
// acts on, and sends what it wrote.
function actOn(run, bytes) {
  const v = page.velmora;
  const at = v._velmora_inbox(bytes.length);  // first: it may grow memory, and HEAPU8 with it
  v.HEAPU8.set(bytes, at);
  v._velmora_session_read(bytes.length);
  writeOutbox(run);
  // The bar is drawn once per frame, not per packet.
  if (!run.drawPending) {
    run.drawPending = true;
    requestAnimationFrame(() => {
      run.drawPending = false;
      if (page.running === run) setBar(v._velmora_position());
    });
  }
}

async function finish(run, outcome) {
  page.velmora._velmora_session_end(outcome);
  if (run.port) {
    await applyLines(run.port);
    try { await run.reader.cancel(); } catch {}
    try { run.reader.releaseLock(); } catch {}
    try { run.writer.releaseLock(); } catch {}
    try { await run.port.close(); } catch {}
  }
  if (run.releasePort) run.releasePort();
  page.running = null;
  updateStart();
  setBar(0);
  document.title = page.rules.titleAfterStop;
  const name = page.rules.outcomes[outcome];
  say(END_MESSAGES[name](run), outcome === Outcome.ok);
  if (END_TONES[name]) sound.play(END_TONES[name]);
}

// STOP: the run ends at its next step; before the port is open there is no
// read to cancel, and start() sees the flag once the open is done.
async function stop() {
  const run = page.running;
  if (!run || run.stopped) return;
  run.stopped = true;
  updateStart();
  if (run.reader) {
    try { await run.reader.cancel(); } catch {}
  }
}

// ---- start-up ----------------------------------------------------------

async function main() {
  page.velmora = await createVelmora();
  takeRules(page.velmora);
  page.upper = page.velmora._velmora_progress_upper();
  setBar(0);
  $("firmware").addEventListener("change", (event) => {
    const file = event.target.files[0];
    event.target.value = "";  // so that picking the same name again, changed or not, loads it again
    if (file) pickFile(file);
  });
  const drop = $("drop");
  drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    if (event.dataTransfer.files[0]) pickFile(event.dataTransfer.files[0]);
  });
  $("start").addEventListener("click", () => {
    sound.prepare();
    return page.running ? stop() : start();
  });
  bindSoundCheckbox($("sound"), (text) => say(text));
  if (!("serial" in navigator)) {
    say(noWebSerialMessage());
    $("port").disabled = true;
    $("all-ports").disabled = true;
  } else {
    navigator.serial.addEventListener("connect", refreshPorts);
    navigator.serial.addEventListener("disconnect", refreshPorts);
    await refreshPorts();
  }
  updateStart();
}

main();
