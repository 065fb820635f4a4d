// A short tone when a download ends, for people who watch the board rather
// than the screen: two rising notes for done, three falling low ones for a
// failure, nothing for a stop the person asked for; the station's page adds
// a short high note for a scan it took and two low ones for one it refused.
// Off until the checkbox is
// ticked; the choice is remembered in this browser where it lets the page
// keep it, and holds for the visit where it does not. Web Audio makes the
// tones, so the page loads no sound file.
"use strict";

const SOUND_KEY = "velmora.sound";
const TONES = {
  done: [[660, 0.12], [990, 0.18]],
  failed: [[440, 0.16], [330, 0.16], [220, 0.3]],
  ready: [[880, 0.08]],                  // the station took a scanned serial number
  error: [[220, 0.12], [220, 0.12]],     // the station refused one
};

const sound = {
  context: null,
  choice: null,      // on or off, read from this browser's storage once; null until read
  remembered: true,  // whether the last choice was stored in this browser
  // The choice as it stands: where the browser keeps no storage for the page
  // (blocked site data, a full store), it holds for this visit, and the box
  // shows what the page will do.
  get on() {
    if (this.choice === null) {
      try { this.choice = localStorage.getItem(SOUND_KEY) === "on"; } catch { this.choice = false; }
    }
    return this.choice;
  },
  set on(value) {
    this.choice = Boolean(value);
    try {
      localStorage.setItem(SOUND_KEY, this.choice ? "on" : "off");
      this.remembered = true;
    } catch {
      this.remembered = false;
    }
  },
  // Made on a click (the checkbox, START), as browsers let pages start audio
  // only after a person acted.
  prepare() {
    if (!this.on || this.context) return;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (Context) this.context = new Context();
  },
  // Plays "done" or "failed", when sound is on.
  play(name) {
    if (!this.on || !TONES[name]) return;
    this.prepare();
    const context = this.context;
    if (!context) return;
    if (context.state === "suspended") context.resume();
    let at = context.currentTime + 0.02;
    for (const [frequency, seconds] of TONES[name]) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = frequency;
      // A short fade in and out, so that no note clicks.
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(0.25, at + 0.01);
      gain.gain.linearRampToValueAtTime(0, at + seconds);
      oscillator.connect(gain).connect(context.destination);
      oscillator.start(at);
      oscillator.stop(at + seconds);
      at += seconds + 0.03;
    }
  },
};

// The box shows the choice; notRemembered(text) is told when a choice holds
// for this visit only.
function bindSoundCheckbox(checkbox, notRemembered) {
  checkbox.checked = sound.on;
  checkbox.addEventListener("change", () => {
    sound.on = checkbox.checked;
    checkbox.checked = sound.on;
    sound.prepare();
    if (!sound.remembered) {
      notRemembered(`The tone is ${sound.on ? "on" : "off"} for this visit: this browser does not let the page ` +
                    "remember it.");
    }
  });
}
