// Stand-ins the page tests install in a tab before the page's scripts run
// (page.evaluateOnNewDocument): one serial port with a well-behaved device
// behind it, and a gate that holds every file read. Each function runs in
// the browser, so it uses nothing from outside its own body.

// navigator.serial with a port per entry of infos (what each port's
// getInfo() gives; one port without USB identity by default), all alike
// but for that: requestPort() hands out the first. The device answers the hello and every
// 257-byte packet with 0x80 and records what it received per opening of the
// port, and in which writes: as Web Serial does, a chunk larger than the
// port's buffer (bufferSize, 255 bytes unless open() asks for more) reaches
// the device in several. window.fakeSerial lets a test hold open() (openGate), hold the
// device's answers (hold, then answer()), and read what was sent and through which port.
export function installFakeSerial(infos = [{}]) {
  const fake = {
    opens: 0,           // calls of open(), failed ones included
    sessions: [],       // one per completed open(): { port, options, written: [bytes], writes: [lengths], closed },
                        // port being the place of the port in infos
    openGate: null,     // open() waits for this promise when set
    openError: null,    // open() fails with this DOMException name and message: [name, message]
    unplugged: false,   // the port has left the system: not connected, not listed
    requests: [],       // the options of each requestPort() call
    hold: false,        // while true the device keeps its answers in held
    answerLimit: Infinity,  // answers past this many in a session are held too
    held: [],
    answer() {
      fake.hold = false;
      fake.answerLimit = Infinity;
      for (const send of fake.held.splice(0)) send();
    },
    // The image the last session's packets carried: 256 bytes of each packet,
    // cut to the transfer length the header gives.
    lastImage() {
      const written = fake.sessions.at(-1)?.written || [];
      const image = [];
      for (let at = 1; at + 257 <= written.length; at += 257) image.push(...written.slice(at, at + 256));
      const length = 24 + (image[4] | image[5] << 8 | image[6] << 16 | image[7] << 24);
      return image.slice(0, length);
    },
  };
  window.fakeSerial = fake;

  class FakePort extends EventTarget {
    state = "closed";
    session = null;
    constructor(place) {
      super();
      this.place = place;
    }
    getInfo() { return { ...infos[this.place] }; }
    get connected() { return !fake.unplugged; }
    async open(options) {
      fake.opens += 1;
      if (this.state !== "closed") throw new DOMException("The port is already open.", "InvalidStateError");
      if (fake.openError) throw new DOMException(fake.openError[1], fake.openError[0]);
      this.state = "opening";
      if (fake.openGate) await fake.openGate;
      this.state = "open";
      const session = { port: this.place, options, written: [], writes: [], closed: false };
      const bufferSize = options.bufferSize || 255;
      this.session = session;
      fake.sessions.push(session);
      let answers;
      this.readable = new ReadableStream({ start(controller) { answers = controller; } });
      let pending = 0;  // bytes of the packet being received
      let replies = 0;
      const reply = () => {
        const send = () => { if (!session.closed) answers.enqueue(new Uint8Array([0x80])); };
        if (fake.hold || ++replies > fake.answerLimit) fake.held.push(send); else send();
      };
      this.writable = new WritableStream({
        write(chunk) {
          for (let at = 0; at < chunk.length; at += bufferSize) session.writes.push(Math.min(bufferSize, chunk.length - at));
          for (const byte of chunk) {
            session.written.push(byte);
            if (session.written.length === 1) {
              if (byte === 0xee) reply();
            } else if (++pending === 257) {
              pending = 0;
              reply();
            }
          }
        },
      });
    }
    async setSignals() {}
    async close() {
      this.state = "closed";
      if (this.session) this.session.closed = true;
    }
  }
  const ports = infos.map((info, place) => new FakePort(place));
  const serial = {
    getPorts: async () => (fake.unplugged ? [] : [...ports]),
    requestPort: async (options) => {
      fake.requests.push(options);
      return ports[0];
    },
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(Navigator.prototype, "serial", { configurable: true, get: () => serial });
}

// Files made in the page and handed to it as a drop would, and a gate on
// reading them: every Blob read waits while window.loadGate holds a promise,
// and is counted in window.blobReads, so a test can keep a load running.
export function installFileHelpers() {
  const read = Blob.prototype.arrayBuffer;
  window.blobReads = 0;
  Blob.prototype.arrayBuffer = async function () {
    window.blobReads += 1;
    if (window.loadGate) await window.loadGate;
    return read.call(this);
  };
  window.fileOf = (base64, name, lastModified = Date.now()) =>
    new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { lastModified });
  window.dropFile = (file) => {
    const event = new Event("drop", { cancelable: true });
    Object.defineProperty(event, "dataTransfer", { value: { files: [file] } });
    document.getElementById("drop").dispatchEvent(event);
  };
  // A file whose contents, size and time can change under the page, as a
  // file on disk does in a browser that reads picked files afresh.
  window.changingFile = (first) => {
    let current = first;
    const file = new File([first], first.name);
    Object.defineProperty(file, "size", { get: () => current.size });
    Object.defineProperty(file, "lastModified", { get: () => current.lastModified });
    file.slice = (from, to) => current.slice(from, to);
    file.becomes = (next) => { current = next; };
    return file;
  };
}

// Web Audio that plays nothing: window.tones lists each note started, as
// [frequency, seconds], and window.audioContexts counts the contexts made.
export function installFakeAudio() {
  window.tones = [];
  window.audioContexts = 0;
  class FakeAudioContext {
    constructor() { window.audioContexts += 1; }
    state = "running";
    currentTime = 0;
    destination = {};
    resume() { return Promise.resolve(); }
    createGain() {
      const param = { setValueAtTime() {}, linearRampToValueAtTime() {} };
      return { gain: param, connect: (next) => next };
    }
    createOscillator() {
      const oscillator = {
        type: "", frequency: { value: 0 }, started: 0,
        connect: (next) => next,
        start(at) { oscillator.started = at; },
        stop(at) { window.tones.push([oscillator.frequency.value, Math.round((at - oscillator.started) * 100) / 100]); },
      };
      return oscillator;
    }
  }
  window.AudioContext = FakeAudioContext;
}

// The platform the browser reports, as User-Agent Client Hints give it.
export function reportPlatform(platform) {
  Object.defineProperty(Navigator.prototype, "userAgentData", { configurable: true, get: () => ({ platform }) });
}

// A browser that keeps no site data for the page: every use of localStorage
// throws, as Chromium's does when cookies are blocked for the site.
export function blockStorage() {
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    get() { throw new DOMException("Access is denied for this document.", "SecurityError"); },
  });
}
