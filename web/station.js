// The station's page: a tile per slot, drawn from the state the station
// sends (GET /api/events, the same object as GET /api/state), scans typed by
// a barcode scanner (text and Enter), and the few things an operator does:
// Stop all, Resume, acknowledge an alarm. It changes no setting: firmware,
// ports and limits are the command line's and the configuration's.
"use strict";

const $ = (id) => document.getElementById(id);

// The percent comes from the station (the production library's); the bar
// is drawn by the flashing page's bar.js, at the percent as its position.
const percentBar = {
  _velmora_bar_length: (pos, lower, upper, width) => Math.floor((width * (pos - lower)) / (upper - lower)),
  _velmora_percent_text: (pos) => `${pos}%`,
  UTF8ToString: (text) => text,
};

const WORDS = {
  waiting: "waiting for a board",
  held: "board in: held",
  "setting-up": "board in",
  writing: "writing",
  done: "done",
  failed: "failed",
};

const page = {
  colours: { done: "rgb(255,186,0)", remaining: "rgb(24,80,224)", textOnRemaining: "rgb(250,250,250)" },
  tiles: new Map(),  // slot -> its elements
  heard: new Map(),  // slot -> the verdict and alarm already announced
  first: true,       // the first state only sets what was heard: nothing is announced for the past
};

function announce(text) {
  const region = $("announce");
  region.textContent = "";
  // A fresh text node in a cleared region is read once.
  setTimeout(() => { region.textContent = text; }, 50);
}

function shortHash(sha) { return sha ? sha.slice(0, 12) + "…" : ""; }

function renderHeader(state) {
  $("station-name").textContent = [state.station, state.operator].filter(Boolean).join(" · ");
  const f = state.firmware;
  const hash = document.createElement("abbr");
  hash.textContent = shortHash(f.sha256);
  hash.title = f.sha256;
  hash.setAttribute("aria-label", `SHA-256 ${f.sha256}`);
  $("firmware").replaceChildren(`${f.name} · ${f.size} bytes · check value ${f.check_value} · ${f.title} · SHA-256 `, hash);
  const c = state.counts;
  const yieldText = state.yield === null ? "–" : `${state.yield.toFixed(1)} %`;
  $("counts").textContent =
    `ok ${c.ok} · failed ${c.failed} · total ${c.total} · yield ${yieldText} · ${state.boards_per_hour === null ? "–" : state.boards_per_hour} boards/h`;
  $("stop").disabled = state.stopped;
  $("resume").disabled = !state.stopped;
  $("scan-waiting").textContent = state.scan_waiting === null ? "" : `waiting: ${state.scan_waiting}`;
  $("scan-rejected").textContent = state.rejected_scan ? `not used: ${state.rejected_scan}` : "";
}

function makeTile(slot) {
  const tile = document.createElement("li");
  const name = document.createElement("h2");
  const port = document.createElement("p");
  port.className = "port";
  const label = document.createElement("p");
  label.className = "label";
  const bar = document.createElement("div");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  const canvas = document.createElement("canvas");
  canvas.width = 300;
  canvas.height = 22;
  canvas.setAttribute("aria-hidden", "true");
  bar.append(canvas);
  const word = document.createElement("p");
  word.className = "word";
  const message = document.createElement("p");
  message.className = "message";
  const alarm = document.createElement("p");
  alarm.className = "alarm-text";
  const acknowledge = document.createElement("button");
  acknowledge.type = "button";
  acknowledge.textContent = "Acknowledge";
  acknowledge.addEventListener("click", () => post("/api/acknowledge", { slot: slot.slot }));
  alarm.append("check the fixture ", acknowledge);
  tile.append(name, port, label, bar, word, message, alarm);
  const parts = { tile, name, port, label, bar, canvas, word, message, alarm, acknowledge };
  page.tiles.set(slot.slot, parts);
  return parts;
}

function stateWord(slot) {
  if (slot.state === "failed") return `failed: ${slot.reason} — ${slot.advice}`;
  return WORDS[slot.state] || slot.state;
}

function renderTile(slot, parts) {
  parts.tile.className = `tile state-${slot.state}${slot.alarm ? " alarm" : ""}`;
  parts.name.textContent = slot.name;
  parts.port.textContent = slot.port || "no board yet";
  parts.label.textContent = slot.label ? `serial ${slot.label}` : "";
  const word = stateWord(slot);
  parts.word.textContent = word;
  parts.message.textContent = slot.state === "held" || slot.state === "failed" ? slot.message : "";
  parts.alarm.hidden = !slot.alarm;
  parts.bar.setAttribute("aria-label", `${slot.name}: ${word}${slot.alarm ? ", alarm: check the fixture" : ""}`);
  parts.bar.setAttribute("aria-valuenow", String(slot.percent));
  parts.bar.setAttribute("aria-valuetext", `${slot.percent}%, ${word}`);
  drawBar(parts.canvas, percentBar, page.colours, slot.percent, 0, 100);
}

// Each board's verdict and each alarm, said once and sounded once.
function announceChanges(slot) {
  const verdict = slot.result ? `${slot.boards}:${slot.result}` : "";
  const heard = page.heard.get(slot.slot) || { verdict: "", alarm: false };
  const fresh = !page.first;
  if (verdict && verdict !== heard.verdict && fresh) {
    announce(slot.result === "ok" ? `${slot.name}: done` : `${slot.name}: failed: ${slot.reason}, ${slot.advice}`);
    sound.play(slot.result === "ok" ? "done" : "failed");
  }
  if (slot.alarm && !heard.alarm && fresh) announce(`${slot.name}: alarm: check the fixture`);
  page.heard.set(slot.slot, { verdict, alarm: slot.alarm });
}

function render(state) {
  renderHeader(state);
  const list = $("tiles");
  state.slots.forEach((slot, index) => {
    const parts = page.tiles.get(slot.slot) || makeTile(slot);
    if (list.children[index] !== parts.tile) list.insertBefore(parts.tile, list.children[index] || null);
    renderTile(slot, parts);
    announceChanges(slot);
  });
  page.first = false;
}

// The token goes in a header, never a cookie: a cookie would be sent to
// every other server on this host, whatever its port. The tab keeps it in
// sessionStorage, which only pages of this very address (host and port) read.
const TOKEN_KEY = "velmora-station-token";
const auth = { token: sessionStorage.getItem(TOKEN_KEY) || "", refused: false };

const SAY = {
  noToken: "This page needs the station's token: open the address velmora-cli station printed on its terminal " +
    "(it ends in ?token=…).",
  wrongToken: "The station does not know this page's token: it was started again (each start makes a new token). " +
    "Open the address velmora-cli station printed on its terminal this time.",
  codeUsed: "This one-time address was used already: it opens the page once. If you did not open it before, " +
    "another program did, and has the page's token: stop the station if you did not expect that. " +
    "To get in, open the address velmora-cli station printed on its terminal.",
};

function refused(text) {
  auth.refused = true;
  $("connection").textContent = text;
}

function authHeaders(more) {
  return { ...more, Authorization: `Bearer ${auth.token}` };
}

// The printed address carries the token (?token=), the one the station
// hands the browser a code that opens the page once (?code=): either leaves
// the address bar at once.
async function takeAddressSecret() {
  const params = new URLSearchParams(location.search);
  const token = params.get("token"), code = params.get("code");
  if (token === null && code === null) return;
  history.replaceState(null, "", "/");
  if (token !== null) {
    auth.token = token;
  } else {
    const answer = await fetch("/api/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    }).catch(() => null);
    const body = answer && answer.ok ? await answer.json().catch(() => null) : null;
    if (!body || typeof body.token !== "string") return refused(SAY.codeUsed);
    auth.token = body.token;
  }
  sessionStorage.setItem(TOKEN_KEY, auth.token);
}

async function post(path, body) {
  if (auth.refused) return null;
  const response = await fetch(path, {
    method: "POST",
    headers: authHeaders({ "Content-Type": "application/json" }),
    body: JSON.stringify(body || {}),
  });
  if (response.status === 401) refused(SAY.wrongToken);
  return response.ok ? response.json() : null;
}

async function scan(text) {
  const answer = await post("/api/scan", { text });
  if (!answer) return;
  sound.play(answer.accepted ? "ready" : "error");
  announce(answer.accepted ? `scan ${text.trim()} waits for the next board` : `scan ${text} not used: it does not match`);
}

// The state as server-sent events, read from a fetch (an EventSource
// cannot send the token's header). Each event is one "data:" line.
async function listen() {
  if (auth.refused) return;
  const again = () => {
    $("connection").textContent = "No connection to the station: trying again…";
    setTimeout(listen, 1000);
  };
  const response = await fetch("/api/events", { headers: authHeaders(), cache: "no-store" }).catch(() => null);
  if (response && response.status === 401) return refused(SAY.wrongToken);
  if (!response || !response.ok || !response.body) return again();
  $("connection").textContent = "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  for (;;) {
    const chunk = await reader.read().catch(() => null);
    if (!chunk || chunk.done) break;
    text += decoder.decode(chunk.value, { stream: true });
    for (let end = text.indexOf("\n\n"); end >= 0; end = text.indexOf("\n\n")) {
      const data = text.slice(0, end).split("\n").filter((line) => line.startsWith("data: "));
      text = text.slice(end + 2);
      if (data.length > 0) render(JSON.parse(data.map((line) => line.slice(6)).join("\n")));
    }
  }
  again();
}

function start() {
  fetch("/rules.json").then((r) => r.json()).then((rules) => { page.colours = rules.bar; }).catch(() => {});
  bindSoundCheckbox($("sound"), (text) => announce(text));
  $("stop").addEventListener("click", () => post("/api/stop"));
  $("resume").addEventListener("click", () => post("/api/resume"));
  $("scan-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("scan").value;
    $("scan").value = "";
    if (text.trim()) scan(text);
  });
  // A scanner types wherever the focus is: text typed outside a field goes to the scan field.
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (target === $("scan") || event.ctrlKey || event.altKey || event.metaKey) return;
    if (target instanceof HTMLInputElement || target instanceof HTMLButtonElement) {
      if (event.key.length !== 1 || event.key === " ") return;
    } else if (event.key.length !== 1) {
      return;
    }
    $("scan").focus();
  });
  $("scan").focus();
  takeAddressSecret().then(() => {
    if (auth.refused) return;
    if (!auth.token) return refused(SAY.noToken);
    listen();
  });
}

start();
