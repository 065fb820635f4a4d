// What the page says when Web Serial fails it, with the fix, as far as the
// browser tells the cause. Chromium rejects a port it cannot open with one
// NetworkError whatever the system said (permission, in use, gone), so the
// page tells apart only what it can see: a port this page holds already
// (InvalidStateError), a port that is no longer there (not connected, not
// listed), a browser or policy that refuses (SecurityError); for the rest it
// gives the usual causes on the platform the browser reports, each with its fix.
"use strict";

// "linux", "windows", "mac", "chromeos", "android", "ios" or "other", from
// what the browser reports (User-Agent Client Hints where there are any).
function browserPlatform() {
  const hints = navigator.userAgentData && navigator.userAgentData.platform;
  const text = (hints || navigator.platform || navigator.userAgent || "").toLowerCase();
  const platforms = [["android", "android"], ["chromeos", "chrome os"], ["chromeos", "cros"], ["ios", "iphone"],
                     ["ios", "ipad"], ["windows", "win"], ["mac", "mac"], ["linux", "linux"]];
  const found = platforms.find(([, word]) => text.includes(word));
  return found ? found[0] : "other";
}

const CLOSE_OTHER = "another program or tab holds the port: close it (a serial terminal, velmora-cli, another tab " +
                    "of this page), then press START again";

// The usual causes of a refused open, by platform, each with its fix.
const REFUSED_CAUSES = {
  linux: [
    "permission denied: add yourself to the dialout group (sudo usermod -aG dialout $USER), then log out and " +
      "in again; with Chromium installed as a snap, also let it reach USB devices: sudo snap connect chromium:raw-usb",
    CLOSE_OTHER,
    "ModemManager is probing a new board: wait a few seconds and press START again",
  ],
  windows: [
    CLOSE_OTHER + " (Windows lets one program open a COM port at a time)",
    "the adapter's driver is missing: Device Manager shows it with a warning sign; install the chip maker's driver",
  ],
  mac: [CLOSE_OTHER],
  chromeos: [CLOSE_OTHER],
  other: [CLOSE_OTHER],
};

const PLATFORM_NAMES = { linux: "Linux", windows: "Windows", mac: "macOS", chromeos: "ChromeOS" };

// Why an open failed, and what to do: { kind, text }. kind is one of
// "alreadyOpen", "vanished", "blocked", "refused", "other"; gone(port)
// resolves to whether the port has left the system.
async function describeOpenFailure(error, port, platform = browserPlatform()) {
  const name = error && error.name;
  if (name === "InvalidStateError") {
    return { kind: "alreadyOpen",
             text: "The port is already open in this page. Wait for the other download to end, or reload the page." };
  }
  if (name === "NotFoundError" || (await portGone(port))) {
    return { kind: "vanished",
             text: "The port has gone: the board was unplugged or its cable is loose. Check the cable and the " +
                   "board, plug it in again and choose its port." };
  }
  if (name === "SecurityError") {
    return { kind: "blocked",
             text: "The browser does not let this page open serial ports: allow serial ports for this site in its " +
                   "settings (or ask whoever manages the browser), then press START again." };
  }
  if (name === "NetworkError") {
    const causes = REFUSED_CAUSES[platform] || REFUSED_CAUSES.other;
    const where = PLATFORM_NAMES[platform] ? ` On ${PLATFORM_NAMES[platform]} that is usually one of:` : " Usually one of:";
    // One cause a line: the message line keeps line breaks.
    return { kind: "refused",
             text: "The port could not be opened, and the browser does not say why." + where +
                   causes.map((cause) => `\n• ${cause[0].toUpperCase()}${cause.slice(1)}.`).join("") };
  }
  return { kind: "other", text: `The port could not be opened: ${(error && error.message) || error}.` };
}

// Whether the port has left the system: the browser says it is not connected,
// or no longer lists it.
async function portGone(port) {
  if (!port) return false;
  if (port.connected === false) return true;
  try {
    return !(await navigator.serial.getPorts()).includes(port);
  } catch {
    return false;
  }
}

// What a browser without Web Serial is told: what is true of browsers today,
// and where the page knows the platform, how to get one that can flash.
function noWebSerialMessage(platform = browserPlatform(), secure = window.isSecureContext) {
  if (!secure) {
    return "Web Serial works only on a secure page: open this page over https, or from this computer as " +
           "http://localhost or http://127.0.0.1. Files can still be inspected here.";
  }
  const how = {
    linux: " On Linux: install Chromium (sudo apt install chromium) or Chrome.",
    windows: " On Windows: open this page in Edge, which comes with Windows, or in Chrome.",
    mac: " On macOS: open this page in Chrome or Edge.",
    chromeos: " On ChromeOS: open this page in Chrome.",
    android: " On a phone or tablet: flash from a desktop computer.",
    ios: " On a phone or tablet: flash from a desktop computer.",
  }[platform] || "";
  return "This browser cannot reach serial ports: flashing needs Web Serial, which Chromium-based browsers on " +
         "the desktop (Chrome, Edge, Chromium, Opera) have; other browsers may add it." + how +
         " Files can still be inspected here.";
}

// requestPort()'s options: the chips the core knows, or every port.
function portRequestOptions(chips, showAll) {
  return showAll ? {} : { filters: chips.map((chip) => ({ usbVendorId: chip.usbVendorId })) };
}
