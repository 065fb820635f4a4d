// Stand-ins the page tests install in a tab before the page's scripts run
// (page.evaluateOnNewDocument): one serial port with a well-behaved device
// behind it, and a gate that holds every file read. Each function runs in
// the browser, so it uses nothing from outside its own body.

// navigator.serial with one port. The device answers the hello and every
// 257-byte packet with 0x80 and records what it received per opening of the
// port. window.fakeSerial lets a test hold open() (openGate), hold the
// device's answers (hold, then answer()), and read what was sent.
export function installFakeSerial() {
  const fake = {
    opens: 0,           // calls of open(), failed ones included
    sessions: [],       // one per completed open(): { written: [bytes], closed }
    openGate: null,     // open() waits for this promise when set
    hold: false,        // while true the device keeps its answers in held
    held: [],
    answer() {
      fake.hold = false;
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
    getInfo() { return {}; }
    async open() {
      fake.opens += 1;
      if (this.state !== "closed") throw new DOMException("The port is already open.", "InvalidStateError");
      this.state = "opening";
      if (fake.openGate) await fake.openGate;
      this.state = "open";
      const session = { written: [], closed: false };
      this.session = session;
      fake.sessions.push(session);
      let answers;
      this.readable = new ReadableStream({ start(controller) { answers = controller; } });
      let pending = 0;  // bytes of the packet being received
      const reply = () => {
        const send = () => { if (!session.closed) answers.enqueue(new Uint8Array([0x80])); };
        if (fake.hold) fake.held.push(send); else send();
      };
      this.writable = new WritableStream({
        write(chunk) {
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
  const port = new FakePort();
  const serial = {
    getPorts: async () => [port],
    requestPort: async () => port,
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
