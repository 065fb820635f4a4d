// Reads a picked firmware file into WebAssembly memory and hands it to the
// loader. The loader needs the whole file in one buffer, so the file's size
// is checked before anything is read, the buffer's allocation is checked, the
// file is read in slices straight into that buffer (no second whole copy in
// JavaScript, and progress to show), and the buffer is freed on every path.
"use strict";

// WebAssembly memory grows to at most 2 GiB here (scripts/build-web.sh). A
// freed file buffer can leave a hole that a larger next file does not fit, so
// two buffers of the limit must fit beside the image and the rest at once:
// 1000 MiB each leaves 48 MiB for everything else.
const FILE_SIZE_LIMIT = 1000 * 1024 * 1024;
const READ_SLICE = 16 * 1024 * 1024;

// Why a file could not be loaded: kind is one of "too-large", "no-memory",
// "unreadable" and "superseded" (a newer pick took over); text is for people.
class LoadFailure extends Error {
  constructor(kind, text) {
    super(text);
    this.kind = kind;
  }
}

const formatBytes = (count) => `${count.toLocaleString("en-US")} bytes`;

function refuseBySize(file) {
  if (file.size <= FILE_SIZE_LIMIT) return;
  throw new LoadFailure("too-large",
      `${file.name} (${formatBytes(file.size)}) is larger than this page can load (at most ` +
      `${formatBytes(FILE_SIZE_LIMIT)}); it was not read. velmora-cli takes files of any size.`);
}

async function readSlice(file, from, to) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.slice(from, to).arrayBuffer());
  } catch (error) {
    // Chromium refuses to read a picked file that changed on disk since the pick.
    throw new LoadFailure("unreadable", `${file.name} could not be read (${error.message || error.name}); ` +
                                        "if it changed or moved on disk, pick it again.");
  }
  if (bytes.length !== to - from) {
    throw new LoadFailure("unreadable", `${file.name} changed while it was read; pick it again.`);
  }
  return bytes;
}

// Loads file into velmora's loader. Resolves to { accepted, report } (the
// loader's verdict and its JSON report); rejects with a LoadFailure, in which
// case the loader was not called and the image loaded before is untouched.
// onProgress(fraction) follows the reading; superseded() ends it early.
async function readFirmware(velmora, file, onProgress, superseded) {
  refuseBySize(file);
  const size = file.size;
  const at = velmora._malloc(Math.max(size, 1));
  if (!at) {
    throw new LoadFailure("no-memory", `There is not enough memory to load ${file.name} (${formatBytes(size)}).`);
  }
  try {
    for (let from = 0; from < size; from += READ_SLICE) {
      const to = Math.min(size, from + READ_SLICE);
      const bytes = await readSlice(file, from, to);
      if (superseded()) throw new LoadFailure("superseded", "another file was picked");
      velmora.HEAPU8.set(bytes, at + from);  // HEAPU8 taken afresh: memory may have grown
      onProgress(to / size);
    }
    if (superseded()) throw new LoadFailure("superseded", "another file was picked");
    const accepted = velmora._velmora_load(at, size) === 1;
    return { accepted, report: JSON.parse(velmora.UTF8ToString(velmora._velmora_report())) };
  } finally {
    velmora._free(at);
  }
}

// Whether file can still be read as it was when it was loaded: Chromium keeps
// a picked file's size and time as they were at the pick and refuses to read
// it once it changed, so a one-byte read is the test. Resolves to a
// LoadFailure when it cannot be read, to null otherwise.
async function probeReadable(file) {
  try {
    await readSlice(file, 0, Math.min(1, file.size));
    return null;
  } catch (failure) {
    return failure;
  }
}
