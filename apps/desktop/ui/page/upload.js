// A chosen file on its way to the host's asset folder. A worker reads it and turns it into
// Base64 piece by piece; the page's main thread only hands each piece on to the host, so no
// task of it grows with the file, and the owner can be told how far it is.
import { Said } from "./dom.js";
import { hostInParts } from "./host.js";
import { EMPTY_WORDS, HEADER_BYTES, KINDS, TOO_LARGE_WORDS, UNSUPPORTED_WORDS } from "./import-rules.js";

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

const carries = (header) => ([offset, bytes]) => bytes.every((byte, index) => header[offset + index] === byte);

// The words of a refusal filled in one pass, so that a name holding "{size}" stays as it is.
function refusalIn(words, file, limit) {
  const figures = { "{limit}": String(limit), "{size}": String(file.size) };
  const parts = words.split(/(\{(?:limit|name|size)\})/).filter((part) => part !== "");
  return new Said(parts.map((part) => (part === "{name}" ? { repeats: file.name } : (figures[part] ?? part))));
}

/**
 * The file judged as the host's import judges it, by the host's own rules (import-rules.js, which
 * the build writes from the host's definitions), reading no more than its first HEADER_BYTES:
 * {mime} of the kind the host would store it as, or {refusal} (a Said, the file's name isolated)
 * in the host's words for the first of the host's reasons to refuse it, in the host's order.
 * Rejects when the file cannot be read.
 */
export async function judgeFile(file) {
  if (file.size === 0) return { refusal: refusalIn(EMPTY_WORDS, file) };
  const header = new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());
  const kind = KINDS.find(({ marks }) => marks.every(carries(header)));
  if (kind === undefined) return { refusal: refusalIn(UNSUPPORTED_WORDS, file) };
  if (file.size > kind.limit) return { refusal: refusalIn(TOO_LARGE_WORDS, file, kind.limit) };
  return { mime: kind.mime };
}

/**
 * Has the host store `file` (save_asset) and answers what it stored; `onProgress` hears how
 * many of the file's bytes have been handed on. Static preview: null. The file is read, encoded
 * and sent whole: judge it first (judgeFile), so that a file the host refuses is never sent.
 */
export async function storeFile(file, onProgress = () => {}) {
  const head = `{"name":${JSON.stringify(file.name)},"bytesBase64":"`;
  async function* args() {
    yield head;
    yield* base64Pieces(file, onProgress);
    yield `"}`;
  }
  const length = new TextEncoder().encode(head).length + Math.ceil(file.size / 3) * 4 + 2;
  return hostInParts("save_asset", args(), length);
}
