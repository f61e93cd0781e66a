// Reads chosen files and turns them into Base64 away from the page's main thread, which only
// hands the pieces on to the host. A video of 100 MiB built into one text on the main thread
// froze the page for seconds.
//
// Messages from the page: {job, file} starts a file, {job, taken} says a piece was handed on,
// {job, cancel} stops the job. To the page: {job, piece, through} for each piece (its Base64
// as ASCII bytes, transferred, and how many of the file's bytes it covers so far), then
// {job, done} or {job, error}. At most a few pieces wait on the page at a time, so that a
// large file never lies in memory whole.

// Whole groups of three bytes, so that only the last piece carries padding: 4 MiB of text.
const BLOCK = 3 * 1024 * 1024;
const AHEAD = 2;
const ALPHABET = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="

const jobs = new Map();

function encode(bytes) {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[group >> 18];
    out[o++] = ALPHABET[(group >> 12) & 63];
    out[o++] = ALPHABET[(group >> 6) & 63];
    out[o++] = ALPHABET[group & 63];
  }
  if (whole < bytes.length) {
    const rest = bytes.length - whole;
    const group = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    out[o++] = ALPHABET[group >> 18];
    out[o++] = ALPHABET[(group >> 12) & 63];
    out[o++] = rest === 2 ? ALPHABET[(group >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return out;
}

async function run(job, file) {
  const state = { waiting: 0, resume: null, cancelled: false };
  jobs.set(job, state);
  const send = async (block, through) => {
    while (state.waiting >= AHEAD && !state.cancelled) await new Promise((resume) => (state.resume = resume));
    if (state.cancelled) return false;
    const piece = encode(block);
    state.waiting += 1;
    postMessage({ job, piece, through }, [piece.buffer]);
    return true;
  };
  try {
    const reader = file.stream().getReader();
    let block = new Uint8Array(BLOCK);
    let filled = 0;
    let through = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let at = 0; at < value.length; ) {
        const taken = Math.min(BLOCK - filled, value.length - at);
        block.set(value.subarray(at, at + taken), filled);
        filled += taken;
        at += taken;
        through += taken;
        if (filled === BLOCK) {
          if (!(await send(block, through))) return reader.cancel();
          block = new Uint8Array(BLOCK);
          filled = 0;
        }
      }
    }
    if (filled > 0 && !(await send(block.subarray(0, filled), through))) return undefined;
    postMessage({ job, done: true });
  } catch (error) {
    if (!state.cancelled) postMessage({ job, error: error instanceof Error ? error.message : String(error) });
  } finally {
    jobs.delete(job);
  }
  return undefined;
}

onmessage = ({ data }) => {
  const state = jobs.get(data.job);
  if (data.file !== undefined) {
    run(data.job, data.file);
  } else if (state !== undefined) {
    if (data.cancel) state.cancelled = true;
    else state.waiting -= 1;
    state.resume?.();
    state.resume = null;
  }
};
