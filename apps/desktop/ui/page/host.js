// The page's one way to the desktop host: the bridge that the shell injects before the page runs.

/** True when the shell's bridge is there. Asked at every use: the page never caches the mode. */
export function isDesktop() {
  return typeof window.__VELTRIM__?.core?.invoke === "function";
}

/**
 * Calls a host command with camelCase arguments. Resolves with the command's JSON answer (null for
 * a command without one) and rejects with the host's text; in static preview it resolves null and
 * does nothing.
 */
export async function host(command, args = {}) {
  if (!isDesktop()) return null;
  return window.__VELTRIM__.core.invoke(command, args);
}

/**
 * The same call for arguments too large to be one text in the page: `parts` is an async
 * iterable of texts that together are the arguments' JSON text, `length` that text's length
 * in UTF-8 bytes. Static preview: null.
 */
export async function hostInParts(command, parts, length) {
  if (!isDesktop()) return null;
  return window.__VELTRIM__.core.invokeParts(command, parts, { length });
}

/** The text a failed call shows after its action's prefix: the host rejects with plain text. */
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}
