// The assistant's side bar: input and display only. Typed text and shortcut buttons become
// intents for the owner; the sidebar runs nothing itself and shows only what the owner gave it.

const DEFAULT_TITLE = "栖禾";
const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Child combinators keep the owner's slot content out of every look-up, whatever attributes the
// owner's own elements carry.
const CONTEXT = ":scope > [data-vt-context]";
const MESSAGE = ":scope > .vt-collab-chat > [data-vt-message]";
const SLOT = ":scope > .vt-collab-chat > [data-vt-slot]";
const INPUT = ":scope > .vt-collab-composer > [data-vt-input]";

export class CollaborationSidebar {
  #listeners;
  #mounted = false;

  constructor(root, options = {}) {
    if (!(root instanceof HTMLElement)) {
      throw new TypeError("CollaborationSidebar需要HTMLElement容器");
    }
    this.root = root;
    this.options = options;
    this.draft = "";
    this.#listeners = {
      click: (event) => this.#handleClick(event),
      input: (event) => this.#handleInput(event),
      keydown: (event) => this.#handleKeydown(event),
    };
    for (const [type, listener] of Object.entries(this.#listeners)) {
      root.addEventListener(type, listener);
    }
    this.render();
  }

  // Updates from the owner change one element's text in place, so that what the user is typing
  // and where the focus is survive them.
  setContext(context) {
    this.options.context = context;
    this.#setText(CONTEXT, context);
  }

  setMessage(message) {
    this.options.message = message;
    this.#setText(MESSAGE, message);
  }

  getSlot() {
    return this.#mounted ? this.root.querySelector(SLOT) : null;
  }

  destroy() {
    if (!this.#mounted) return;
    for (const [type, listener] of Object.entries(this.#listeners)) {
      this.root.removeEventListener(type, listener);
    }
    this.root.replaceChildren();
    this.#mounted = false;
  }

  submit() {
    const text = this.draft.trim();
    if (text === "") return;
    this.#call("onIntent", { type: "text", text });
    this.draft = "";
    const input = this.root.querySelector(INPUT);
    if (input) {
      input.value = "";
      input.focus();
    }
  }

  render() {
    const esc = (value) => this.escape(value);
    const options = this.options;
    const actions = (options.actions ?? []).map(
      (action) =>
        `<button data-vt-action="shortcut" data-action-id="${esc(action?.id)}" data-text="${esc(action?.label)}">${esc(action?.label)}</button>`,
    );
    // An empty element keeps the send button at the right-hand end when there is no voice button.
    const voice =
      options.voiceEnabled === false ? "<span></span>" : `<button data-vt-action="voice" aria-label="语音输入">语音</button>`;

    this.root.innerHTML =
      `<div class="vt-collab-head"><div class="row"><span class="vt-collab-mark">✦</span>` +
      `<h3>${esc(options.title || DEFAULT_TITLE)}</h3><span class="vt-collab-tag">协作</span></div>` +
      `<button class="vt-collab-close" data-vt-action="close" aria-label="收起协作侧栏">×</button></div>` +
      `<div class="vt-collab-context" data-vt-context>${esc(options.context)}</div>` +
      `<div class="vt-collab-chat"><div class="vt-collab-message" data-vt-message>${esc(options.message)}</div>` +
      `<div class="vt-collab-actions">${actions.join("")}</div>` +
      `<div class="vt-collab-slot" data-vt-slot></div></div>` +
      `<div class="vt-collab-composer">` +
      `<textarea data-vt-input placeholder="描述你要准备的内容，例如标题与正文" aria-label="协作输入">${esc(this.draft)}</textarea>` +
      `<div class="vt-collab-tools">${voice}<button class="primary" data-vt-action="send">发送</button></div></div>`;
    this.#mounted = true;
  }

  escape(value) {
    return String(value ?? "").replace(/[&<>"']/g, (character) => ENTITIES[character]);
  }

  #setText(selector, value) {
    if (!this.#mounted) return;
    const element = this.root.querySelector(selector);
    if (element) element.textContent = String(value ?? "");
  }

  #call(name, ...args) {
    const callback = this.options[name];
    if (typeof callback === "function") callback(...args);
  }

  #handleClick(event) {
    const start = event.target instanceof Element ? event.target : event.target?.parentElement;
    const button = start?.closest("button[data-vt-action]");
    if (!button || !this.root.contains(button)) return;
    switch (button.dataset.vtAction) {
      case "close":
        return this.#call("onClose");
      case "shortcut":
        return this.#call("onIntent", {
          type: "action",
          actionId: button.dataset.actionId ?? "",
          text: button.dataset.text ?? "",
        });
      case "send":
        return this.submit();
      case "voice":
        return this.#call("onVoice");
    }
  }

  #handleInput(event) {
    if (event.target === this.root.querySelector(INPUT)) this.draft = event.target.value;
  }

  #handleKeydown(event) {
    // Keys of an input method's composition are its own.
    if (event.isComposing || event.keyCode === 229) return;
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey)) return;
    if (event.target !== this.root.querySelector(INPUT)) return;
    event.preventDefault();
    this.submit();
  }
}
