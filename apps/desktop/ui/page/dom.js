// Small markup helpers shared by every part of the page.

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/**
 * Text made safe for markup, in element content and in quoted attributes alike. Every value that
 * is not one of the page's own fixed texts goes through here, ids and numbers included.
 */
export function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (character) => ENTITIES[character]);
}

/** Joins the parts of one line the way the whole page writes them. */
export function joined(...parts) {
  return parts.join(" · ");
}

/**
 * Owner or host text in a line of the page's own words, escaped and isolated: a right-to-left
 * character in a name must not turn the words around it.
 */
export function isolated(value) {
  return `<bdi>${esc(value)}</bdi>`;
}

/**
 * A line of the page's own words that repeats owner or host texts. `text` is the line as it reads;
 * `html` shows each repeated text isolated, as `isolated` does, and the page's words escaped.
 * `parts` are the page's words (strings) and the repeated texts ({ repeats }), in order.
 */
export class Said {
  constructor(parts) {
    this.parts = parts;
  }

  get text() {
    return this.parts.map((part) => (typeof part === "string" ? part : part.repeats)).join("");
  }

  get html() {
    return this.parts.map((part) => (typeof part === "string" ? esc(part) : isolated(part.repeats))).join("");
  }
}

// A number is the page's own figure: no character of it can turn the words around it.
function partsOf(value) {
  if (value instanceof Said) return value.parts;
  return typeof value === "number" ? [String(value)] : [{ repeats: String(value ?? "") }];
}

/**
 * The page's words of the template with each value repeated: said`启动失败：${reason}`. A value
 * that is itself a Said keeps its words and its repeated texts as they are; a number is written
 * as the page's words.
 */
export function said(words, ...values) {
  return new Said(words.flatMap((word, index) => (index < values.length ? [word, ...partsOf(values[index])] : [word])));
}

/** The values one after another, the page's `separator` between them, each repeated as by `said`. */
export function saidJoined(values, separator) {
  return new Said(values.flatMap((value, index) => (index === 0 ? partsOf(value) : [separator, ...partsOf(value)])));
}
