// A chosen file on its way to the host's asset folder. A worker reads it and turns it into
// Base64 piece by piece; the page's main thread only hands each piece on to the host, so no
// task of it grows with the file, and the owner can be told how far it is.
import { hostInParts } from "./host.js";
import { LARGEST_IMPORT, TOO_LARGE_WORDS } from "./import-rules.js";

// One worker for the page's life, so that the next file finds it ready.
let worker = null;
let lastJob = 0;
const listeners = new Map();

function uploadWorker() {
  if (worker === null) {
    worker = new Worker(new URL("./upload-worker.js", import.meta.url));
    worker.onmessage = ({ data }) => listeners.get(data.job)?.(data);
  }
  return worker;
}

// Base64 is ASCII: read as Latin-1, the worker's bytes become text without a check per byte.
// The page hands them on as texts of 256 KiB: the time it takes to pass a text to the host
// grows with its length, and no task of the page may hold it up for long.
const ascii = new TextDecoder("latin1");
const TEXT_BYTES = 256 * 1024;

/** The file's Base64, in pieces as the worker makes them; `onProgress` hears the bytes covered. */
async function* base64Pieces(file, onProgress) {
  const job = ++lastJob;
  const arrived = [];
  let wake = null;
  listeners.set(job, (message) => {
    arrived.push(message);
    wake?.();
  });
  const reader = uploadWorker();
  reader.postMessage({ job, file });
  let finished = false;
  try {
    for (;;) {
      while (arrived.length === 0) await new Promise((resolve) => (wake = resolve));
      const message = arrived.shift();
      if (message.error !== undefined) throw new Error(`读取本地文件失败：${message.error}`);
      if (message.done) {
        finished = true;
        return;
      }
      const { piece, through } = message;
      for (let start = 0; start < piece.length; start += TEXT_BYTES) {
        yield ascii.decode(piece.subarray(start, start + TEXT_BYTES));
      }
      reader.postMessage({ job, taken: true });
      onProgress(through);
    }
  } finally {
    listeners.delete(job);
    // The host refused or the call was dropped: the worker stops reading.
    if (!finished) reader.postMessage({ job, cancel: true });
  }
}

/**
 * The host's own refusal of a file larger than any import, in the host's words and by its number
 * (import-rules.js, which the build writes from the host's definition); null for any other file.
 * Only the file's size is looked at: none of it is read.
 */
export function oversizedRefusal(file) {
  if (file.size <= LARGEST_IMPORT) return null;
  const fields = { limit: String(LARGEST_IMPORT), name: file.name, size: String(file.size) };
  // One pass, so that a name holding "{size}" stays as it is.
  return TOO_LARGE_WORDS.replace(/\{(limit|name|size)\}/g, (_, field) => fields[field]);
}

/**
 * Has the host store `file` (save_asset) and answers what it stored; `onProgress` hears how
 * many of the file's bytes have been handed on. Static preview: null. A file larger than any
 * import is refused at once, as the host would refuse it: none of it is read, encoded or sent.
 */
export async function storeFile(file, onProgress = () => {}) {
  const refusal = oversizedRefusal(file);
  if (refusal !== null) throw new Error(refusal);
  const head = `{"name":${JSON.stringify(file.name)},"bytesBase64":"`;
  async function* args() {
    yield head;
    yield* base64Pieces(file, onProgress);
    yield `"}`;
  }
  const length = new TextEncoder().encode(head).length + Math.ceil(file.size / 3) * 4 + 2;
  return hostInParts("save_asset", args(), length);
}
