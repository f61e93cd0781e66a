// Ordered asset list editor: numbered cards with the first one as the cover, reordering by
// arrows, cover button and drag and drop, and a one-by-one preview. The picker never fetches,
// stores or chooses files itself; it announces "add" and "choose" and lets its owner hand a new
// list back through setValue.

const DEFAULT_ICON = "▧";
const DEFAULT_ADD_LABEL = "添加";
const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function copyItems(items) {
  return items.map((item) => ({ ...item }));
}

// Events may target a text node (a dragged text selection), so start from its element, and never
// answer with an element above the root: the picker can sit inside markup that uses the same
// attributes.
function closestWithin(root, target, selector) {
  const start = target instanceof Element ? target : target?.parentElement;
  const found = start?.closest(selector);
  return found && root.contains(found) ? found : null;
}

export class AssetPicker {
  #listeners;

  constructor(root, options = {}) {
    if (!(root instanceof HTMLElement)) {
      throw new TypeError("AssetPicker需要HTMLElement容器");
    }
    this.root = root;
    this.options = options;
    this.value = copyItems(options.value ?? []);
    this.previewIndex = 0;
    this.dragIndex = null;
    this.#listeners = {
      click: (event) => this.#handleClick(event),
      dragstart: (event) => this.#handleDragStart(event),
      dragover: (event) => this.#handleDragOver(event),
      drop: (event) => this.#handleDrop(event),
      // A drag that ends without moving anything must not leave its source behind: a later drop
      // from outside the picker (a file, a text) would otherwise move that stale card.
      dragend: () => {
        this.dragIndex = null;
      },
    };
    for (const [type, listener] of Object.entries(this.#listeners)) {
      root.addEventListener(type, listener);
    }
    this.render();
  }

  getValue() {
    return copyItems(this.value);
  }

  setValue(assets, notify = false) {
    if (!Array.isArray(assets)) {
      throw new TypeError("AssetPicker.setValue需要数组");
    }
    this.value = copyItems(assets);
    // A drag under way started on a card of the old list; its position may name another item
    // now (a finishing upload sets the list mid-drag), so its drop must move nothing.
    this.dragIndex = null;
    this.previewIndex = Math.min(this.previewIndex, this.#lastIndex());
    this.render();
    if (notify) this.emitChange();
  }

  destroy() {
    for (const [type, listener] of Object.entries(this.#listeners)) {
      this.root.removeEventListener(type, listener);
    }
    this.root.replaceChildren();
  }

  emitChange() {
    this.#call("onChange", this.getValue());
    this.emitPreview();
  }

  emitPreview() {
    this.#call("onPreview", this.value[this.previewIndex] ?? null, this.previewIndex);
  }

  escape(value) {
    return String(value ?? "").replace(/[&<>"']/g, (character) => ENTITIES[character]);
  }

  render() {
    const esc = (value) => this.escape(value);
    const allowCover = this.options.allowCover !== false;
    const count = this.value.length;
    const last = this.#lastIndex();
    const preview = this.previewIndex;
    const disabled = (condition) => (condition ? " disabled" : "");

    const cards = this.value.map((item, index) => {
      const isCover = allowCover && index === 0;
      const isVideo = item.kind === "video";
      const icon = item.icon === undefined || item.icon === null || item.icon === "" ? DEFAULT_ICON : item.icon;
      const at = esc(index);
      return (
        `<article class="vt-asset-card${isCover ? " cover" : ""}" draggable="true" data-vt-asset-index="${at}">` +
        `<span class="vt-asset-index">${esc(index + 1)}</span>` +
        (isCover ? `<span class="vt-asset-cover">封面</span>` : "") +
        `<button class="vt-asset-image${isVideo ? " dark" : ""}" data-vt-action="preview" data-index="${at}" aria-label="预览${esc(item.label)}">` +
        `<span class="kind">${isVideo ? "视频" : "图片"}</span><span class="emoji">${esc(icon)}</span></button>` +
        `<div class="vt-asset-actions">` +
        `<button data-vt-action="move" data-index="${at}" data-delta="-1" aria-label="前移"${disabled(index === 0)}>‹</button>` +
        `<button data-vt-action="move" data-index="${at}" data-delta="1" aria-label="后移"${disabled(index === count - 1)}>›</button>` +
        (allowCover
          ? `<button class="cover-button" data-vt-action="cover" data-index="${at}">${index === 0 ? "当前封面" : "设为封面"}</button>`
          : "") +
        `<button data-vt-action="remove" data-index="${at}" aria-label="移除素材">×</button>` +
        `</div></article>`
      );
    });
    const addLabel = this.options.addLabel || DEFAULT_ADD_LABEL;
    const counter = count === 0 ? "0 / 0" : `${preview + 1} / ${count}`;

    this.root.innerHTML =
      `<div class="vt-asset-grid">${cards.join("")}` +
      `<button class="vt-asset-add" data-vt-action="add">＋ ${esc(addLabel)}</button></div>` +
      `<div class="vt-asset-tools"><span>可拖动排序，或用箭头调整</span>` +
      `<button data-vt-action="choose">从素材库选择</button></div>` +
      `<div class="vt-asset-paging">` +
      `<button data-vt-action="preview" data-index="${esc(Math.max(preview - 1, 0))}" aria-label="上一项"${disabled(preview === 0)}>‹</button>` +
      `<span>${esc(counter)}</span>` +
      `<button data-vt-action="preview" data-index="${esc(Math.min(preview + 1, last))}" aria-label="下一项"${disabled(preview >= count - 1)}>›</button>` +
      `</div>`;
  }

  #lastIndex() {
    return Math.max(this.value.length - 1, 0);
  }

  #call(name, ...args) {
    const callback = this.options[name];
    if (typeof callback === "function") callback(...args);
  }

  #handleClick(event) {
    const button = closestWithin(this.root, event.target, "button[data-vt-action]");
    if (!button) return;
    const action = button.dataset.vtAction;
    if (action === "add") return this.#call("onAdd");
    if (action === "choose") return this.#call("onChoose");

    const index = Number(button.dataset.index);
    if (!Number.isInteger(index)) return;
    // The list is drawn anew after every action. A button pressed from the keyboard keeps the
    // keyboard on the item it acted on, or the owner would be sent back to the page's start.
    const focused = button.ownerDocument.activeElement === button;
    if (action === "preview") {
      this.previewIndex = Math.min(Math.max(index, 0), this.#lastIndex());
      this.render();
      if (focused) this.#focusPreviewLike(button);
      this.emitPreview();
      return;
    }
    // Every list action needs an item at its position; a stale button names none.
    if (index < 0 || index >= this.value.length) return;
    // Where the keyboard goes once the list is drawn: the first of these that can take it.
    let next;
    if (action === "move") {
      const delta = Number(button.dataset.delta);
      const target = index + delta;
      if (!Number.isInteger(target) || target < 0 || target >= this.value.length) return;
      [this.value[index], this.value[target]] = [this.value[target], this.value[index]];
      this.previewIndex = 0;
      // The same arrow on the item where it went, or the other one where it reached an end.
      next = [`[data-vt-action="move"][data-index="${target}"][data-delta="${delta}"]`,
        `[data-vt-action="move"][data-index="${target}"][data-delta="${-delta}"]`];
    } else if (action === "cover") {
      this.value.unshift(...this.value.splice(index, 1));
      this.previewIndex = 0;
      next = ['[data-vt-action="cover"][data-index="0"]'];
    } else if (action === "remove") {
      this.value.splice(index, 1);
      this.previewIndex = Math.min(this.previewIndex, this.#lastIndex());
      // The item that took its place, else the one before it, else the add tile.
      next = [`[data-vt-action="remove"][data-index="${index}"]`,
        `[data-vt-action="remove"][data-index="${index - 1}"]`, '[data-vt-action="add"]'];
    } else {
      return;
    }
    this.render();
    if (focused) this.#focusFirst(next);
    this.emitChange();
  }

  // The paging arrow pressed, or the other one once it stops at an end; a card's preview button
  // at its own place.
  #focusPreviewLike(button) {
    if (button.closest(".vt-asset-paging") === null) {
      this.#focusFirst([`.vt-asset-grid [data-vt-action="preview"][data-index="${button.dataset.index}"]`]);
      return;
    }
    const arrows = [...this.root.querySelectorAll(".vt-asset-paging button")];
    const pressed = arrows.find((arrow) => arrow.getAttribute("aria-label") === button.getAttribute("aria-label"));
    this.#focusFirst([], [pressed, ...arrows]);
  }

  #focusFirst(selectors, candidates = []) {
    const found = [...selectors.map((selector) => this.root.querySelector(selector)), ...candidates];
    found.find((element) => element != null && !element.disabled)?.focus();
  }

  #handleDragStart(event) {
    const card = closestWithin(this.root, event.target, "[data-vt-asset-index]");
    if (!card) return;
    this.dragIndex = Number(card.dataset.vtAssetIndex);
    event.dataTransfer?.setData("text/plain", String(this.dragIndex));
  }

  #handleDragOver(event) {
    if (closestWithin(this.root, event.target, "[data-vt-asset-index]")) event.preventDefault();
  }

  #handleDrop(event) {
    const card = closestWithin(this.root, event.target, "[data-vt-asset-index]");
    if (!card) return;
    // Whatever was dropped, the webview must not navigate to a dropped file or link.
    event.preventDefault();
    // Only a drag that started on a card of this list and is still live moves anything. A drop's
    // text is not asked: a file, a text or a drag that outlived its list could name any card.
    const source = this.dragIndex;
    const target = Number(card.dataset.vtAssetIndex);
    if (!Number.isInteger(source) || source === target) return;
    if (source < 0 || source >= this.value.length || target < 0 || target >= this.value.length) return;
    this.value.splice(target, 0, ...this.value.splice(source, 1));
    this.dragIndex = null;
    this.previewIndex = 0;
    this.render();
    this.emitChange();
  }
}
