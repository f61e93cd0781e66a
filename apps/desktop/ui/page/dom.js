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
