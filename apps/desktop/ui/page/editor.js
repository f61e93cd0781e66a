// The content editor: a working copy of one content with its form, asset picker and platform
// preview; local files brought in (stored by the host in desktop mode), the asset library, and
// saving. The saved content changes only when the owner saves.
import { AssetPicker } from "../vendor/veltrim-workbench-ui/index.js";
import { esc, isolated, joined, said, saidJoined } from "./dom.js";
import { errorText, host, isDesktop } from "./host.js";
import { controls, isRunning, once, showInFlight } from "./inflight.js";
import { closeDialog, dialog, shownDialog, toast } from "./overlay.js";
import { DEFAULT_SCRIPT, account, pageContent, persistState, requestRender, state } from "./state.js";
import { judgeFile, storeFile } from "./upload.js";
import { accountIcon, contentRow, createdAt, lastStep, platformLabel, tag } from "./views.js";

const EMPTY_TITLE = "输入标题后在这里预览";
const EMPTY_BODY = "正文会与发布版本保持一致。";
// Neither the form nor the schedule offers another day yet; the field is shown, never saved.
const SHOWN_DATE = "2026-10-30";

const isDouyin = (id) => account(id).platform === "douyin";
const isVideo = (copy) => copy.format === "vertical-video";

/**
 * Whether the owner is still at the editor of `copy`, with no dialog over it. An answer that
 * arrives after the owner moved on must not clear, replace or cover what is in front of them.
 */
export function stillEditing(copy) {
  return copy != null && state.editing === copy && state.view === "editor" && shownDialog() == null;
}

// Files of an editor on their way to the host, by its copy: how many were chosen, how many
// are through, and how far the one being sent is.
const uploads = new Map();

// The saves of contents on their way to the host, by content id, each settling once its
// answer is in the page. A content is opened only after that, so that no editor shows a
// version older than the one the host answered last.
const savesOnTheirWay = new Map();

// The content the owner asked to open last while its save was on its way; asking for
// anything else meanwhile drops it.
let pendingOpen = null;

const editorShows = (copy) => state.editing === copy && state.view === "editor";

// What saves the copy being edited: its content once it has an id, the copy of a new draft.
const saveKey = (copy) => (state.editing === copy && state.contentId != null ? `save ${state.contentId}` : copy);

/**
 * Runs an action that saves `copy` (save, publish, schedule and its confirmation) once at a time:
 * a second save of a draft that has no id yet would make a second content. While it runs, the
 * buttons that save this copy are disabled and those of the clicked action marked busy, and
 * no file can be added to it. It waits for the copy's uploads: its buttons are held until then.
 */
export function savingOnce(copy, action, work) {
  if (copy == null) return work();
  if (uploads.has(copy)) return undefined;
  const saving = ".editor-actions [data-action], #dialog-root [data-action='confirm-schedule']";
  const adding = "#asset-picker [data-vt-action='add'], #dialog-root [data-action='upload-assets']";
  const marks = controls(`:is(${saving})[data-action='${action}']`, {
    blocked: `${saving}, ${adding}`,
    when: () => editorShows(copy),
  });
  return once(saveKey(copy), marks, work);
}

/**
 * Opens the editor on a copy of the content with that id, or on a new draft. A content whose
 * save is on its way opens once the save has answered, with the saved version, unless the
 * owner asked for something else meanwhile; its rows are held until then.
 */
export function openEditor(id = null) {
  const request = (pendingOpen = { id });
  const saving = id == null ? undefined : savesOnTheirWay.get(id);
  if (saving === undefined) return showEditor(id);
  return once(`open ${id}`, controls(`[data-content="${CSS.escape(id)}"]`), async () => {
    await saving;
    if (pendingOpen === request) showEditor(id);
  });
}

/** The owner went elsewhere: a content waiting for its save is no longer to be opened. */
export function forgetPendingOpen() {
  pendingOpen = null;
}

function showEditor(id) {
  pendingOpen = null;
  const source = id == null ? undefined : state.contents.find((item) => item.id === id);
  const accountId = source?.account ?? (state.account === "all" ? "xhs-main" : state.account);
  // An id that no content has still names the content: its first save in desktop mode sends it.
  state.contentId = id;
  state.previewIndex = 0;
  state.executions = [];
  const copy = {
    account: accountId,
    format: source?.format ?? (isDouyin(accountId) ? "vertical-video" : "note"),
    title: source?.title ?? "",
    body: source?.body ?? "",
    script: source?.script ?? "",
    time: String(source?.time ?? "").match(/\d{2}:\d{2}/)?.[0] ?? "18:30",
    status: source?.status ?? "草稿",
    assets: (source?.assets ?? []).map((asset) => ({ ...asset })),
  };
  state.editing = copy;
  state.view = "editor";
  requestRender();
  // The owner opens the editor to write: the title takes the keyboard at once, ahead of the
  // account and the format, which come filled in. A dialog keeps the focus it holds.
  const title = document.getElementById("editor-title");
  if (title !== null && shownDialog() === null) {
    title.focus();
    // WebKit selects the whole of a field that a script focuses, and the first key would replace
    // a saved title; the caret goes after it instead.
    title.setSelectionRange(title.value.length, title.value.length);
  }
  if (isDesktop() && id != null) {
    // The history belongs to this copy: once another content is open it is not that one's. It
    // is drawn in place, so the field the owner types in keeps its text and the focus.
    host("list_executions", { contentId: id }).then(
      (executions) => {
        if (!Array.isArray(executions) || state.editing !== copy) return;
        state.executions = executions;
        if (state.view === "editor") updateEditorHistory();
      },
      () => {},
    );
  }
}

function accountOptions(selectedId) {
  return state.accounts
    .map(
      (item) =>
        `<option value="${esc(item.id)}"${item.id === selectedId ? " selected" : ""}>${esc(joined(platformLabel(item), item.name))}</option>`,
    )
    .join("");
}

function formatOptions(copy) {
  const douyin = isDouyin(copy.account);
  const video = isVideo(copy);
  return (
    `<option value="note"${video ? "" : " selected"}>${douyin ? "图文（待平台核验）" : "图文笔记"}</option>` +
    `<option value="vertical-video"${video ? " selected" : ""}>${douyin ? "竖屏短视频" : "视频笔记"}</option>`
  );
}

function field(id, label, control) {
  return `<div class="field"><label for="${id}">${label}</label>${control}</div>`;
}

// The HTML parser drops one line break right after <textarea>; writing one keeps a text that
// starts with a line break whole.
function textArea(id, name, text) {
  return `<textarea id="${id}" data-field="${name}">\n${esc(text)}</textarea>`;
}

/** The history of the open content's executions, in desktop mode once any are loaded. */
function historyMarkup() {
  if (!isDesktop() || state.executions.length === 0) return "";
  const rows = state.executions
    .map(
      (execution) =>
        `<div class="spread small" style="padding:5px 0;border-top:1px solid var(--line)">` +
        `<span>${joined(isolated(execution.action), isolated(execution.status))}</span>` +
        `<span class="muted">${joined(isolated(lastStep(execution)), isolated(createdAt(execution)))}</span></div>`,
    )
    .join("");
  return `<div id="editor-history" class="notice" style="margin-top:15px"><h4 style="margin-bottom:8px">执行历史</h4>${rows}</div>`;
}

/** Redraws the history alone, below the action bar. */
function updateEditorHistory() {
  const markup = historyMarkup();
  const shown = document.getElementById("editor-history");
  if (shown) shown.outerHTML = markup;
  else document.querySelector(".editor-actions")?.insertAdjacentHTML("afterend", markup);
}

function formMarkup(copy) {
  const owner = account(copy.account);
  const video = isVideo(copy);
  return (
    `<section class="editor-form">` +
    `<header class="spread"><div><h2>发布准备</h2><p>保存本地版本，不代表已经发布。</p></div>${tag(copy.status)}</header>` +
    `<div class="form-grid">` +
    field("editor-account", "发布账号", `<select id="editor-account" data-field="account">${accountOptions(copy.account)}</select>`) +
    field("editor-format", "内容形式", `<select id="editor-format" data-field="format">${formatOptions(copy)}</select>`) +
    `</div>` +
    `<div class="field"><label>素材 <small class="muted">${video ? "视频与封面" : "多张图片按顺序准备"}</small></label><div id="asset-picker"></div></div>` +
    field(
      "editor-title",
      "标题",
      `<input id="editor-title" data-field="title" value="${esc(copy.title)}" placeholder="写一个清楚的标题">`,
    ) +
    field("editor-body", "正文 / 发布文案", textArea("editor-body", "body", copy.body)) +
    // A video shows the default script until the owner writes one; the copy's script stays empty.
    (video ? field("editor-script", "分镜与字幕", textArea("editor-script", "script", copy.script || DEFAULT_SCRIPT)) : "") +
    `<div class="form-grid">` +
    field("editor-date", "发布日期", `<input id="editor-date" type="date" data-field="date" value="${SHOWN_DATE}">`) +
    field("editor-time", "发布时间", `<input id="editor-time" type="time" data-field="time" value="${esc(copy.time)}">`) +
    `</div>` +
    // One line however long the name: the bar stays low over the fields; the whole line is its title.
    `<div class="editor-actions"><span class="status" title="${esc(joined(platformLabel(owner), owner.name))}">${joined(platformLabel(owner), isolated(owner.name))}</span>` +
    uploadProgressMarkup(copy) +
    `<button class="btn secondary" data-action="save-draft">保存草稿</button>` +
    `<button class="btn secondary" data-action="schedule">定时发布</button>` +
    `<button class="btn primary" data-action="publish">发布</button></div>` +
    historyMarkup() +
    `</section>`
  );
}

/** The editor's page body: the top row, the account's contents, the form and the preview. */
export function editorView() {
  const copy = state.editing;
  const library = state.contents.filter((item) => item.account === copy.account).map(contentRow).join("");
  return (
    `<div class="page-body">` +
    `<div class="editor-top"><div>` +
    `<button class="btn ghost small" data-action="close-editor">‹ 返回内容库</button>` +
    `<h1>${state.contentId == null ? "新建内容" : "编辑内容"}</h1>` +
    `<p>选择账号与形式，再准备素材和发布内容。</p></div>` +
    `<button class="btn secondary" data-action="assistant">✦ 让栖禾协助</button></div>` +
    `<div class="editor-layout">` +
    `<section class="editor-library"><header><h3>这个账号的内容</h3><p>每个账号独立准备</p></header><div>${library}</div></section>` +
    formMarkup(copy) +
    editorPreview() +
    `</div></div>`
  );
}

/** How the copy would look on its platform, with the asset at the preview position. */
export function editorPreview() {
  const copy = state.editing;
  const owner = account(copy.account);
  const label = platformLabel(owner);
  const video = isVideo(copy);
  const count = copy.assets.length;
  const current = copy.assets[state.previewIndex] ?? copy.assets[0];
  const cover = video
    ? `<div class="preview-cover video dark"><small>视频笔记</small><span class="play">▶</span><small>00:20</small></div>`
    : `<div class="preview-cover${owner.platform === "douyin" ? " dark" : ""}"><small>SONGPO COFFEE</small>` +
      `<strong>秋天<br>是桂花味的</strong><span class="visual">${esc(current?.icon || "▧")}</span></div>`;
  const note = video
    ? "竖屏视频 · 素材与字幕以当前版本为准"
    : `当前：${current?.label == null ? "未选择" : isolated(current.label)} · 共${count}张，按当前顺序准备`;
  return (
    `<aside class="editor-preview"><h3>${label}发布预览</h3>` +
    `<div class="platform-preview"><div class="preview-header">${joined(label, video ? "视频" : "图文")}效果</div>` +
    `<div class="preview-main"><div class="preview-account">${accountIcon(owner.id)}<strong>${esc(owner.name)}</strong></div>` +
    cover +
    `<div class="preview-title" data-preview-title>${esc(copy.title || EMPTY_TITLE)}</div>` +
    `<div class="preview-text" data-preview-body>${esc(copy.body || EMPTY_BODY)}</div>` +
    `<div class="preview-interactions"><span>♡ 赞</span><span>☆ 收藏</span><span>💬 评论</span></div></div></div>` +
    `<div class="preview-note">${note}</div>` +
    `<div class="preview-paging">${esc(count === 0 ? 0 : state.previewIndex + 1)} / ${esc(count)}</div>` +
    `<p class="editor-note">预览与后续执行共用账号、素材顺序和文案。最终平台效果以真实回执为准。</p>` +
    `</aside>`
  );
}

/** Redraws the preview alone, so the form keeps its focus. */
export function updateEditorPreview() {
  const preview = document.querySelector(".editor-preview");
  if (preview) preview.outerHTML = editorPreview();
}

function copyField(target) {
  const name = target instanceof HTMLElement ? target.dataset.field : undefined;
  return name !== undefined && state.editing != null ? name : undefined;
}

/** Typing: the copy and the preview's title or body follow; nothing renders. */
export function onInput(event) {
  const name = copyField(event.target);
  if (name === undefined) return;
  const value = event.target.value;
  state.editing[name] = value;
  if (name === "title") document.querySelector("[data-preview-title]").textContent = value || EMPTY_TITLE;
  if (name === "body") document.querySelector("[data-preview-body]").textContent = value || EMPTY_BODY;
}

/**
 * The editor's part of a change: true when the change was a field of the copy. A new account
 * brings its platform's format; account and format rebuild the editor from the copy.
 */
export function onEditorChange(event) {
  const name = copyField(event.target);
  if (name === undefined) return false;
  const value = event.target.value;
  state.editing[name] = value;
  if (name === "account") state.editing.format = isDouyin(value) ? "vertical-video" : "note";
  if (name === "account" || name === "format") {
    // The form is drawn anew: the choice just made keeps the keyboard, so the owner can go on
    // choosing with the arrow keys or move on with Tab.
    requestRender();
    document.getElementById(event.target.id)?.focus();
  }
  return true;
}

/** Mounts the asset picker anew on the copy's assets; every render of the editor does so. */
export function mountAssetPicker() {
  state.assetPicker?.destroy();
  state.assetPicker = new AssetPicker(document.getElementById("asset-picker"), {
    value: state.editing.assets,
    // The picker draws itself anew on every change; controls held meanwhile stay held.
    onChange: (assets) => {
      state.editing.assets = assets;
      state.previewIndex = 0;
      updateEditorPreview();
      showInFlight();
    },
    onPreview: (_asset, index) => {
      state.previewIndex = index;
      updateEditorPreview();
      showInFlight();
    },
    onAdd: addLocalAssets,
    onChoose: assetsDialog,
  });
}

const ADD_CONTROL = "#asset-picker [data-vt-action='add']";

/**
 * Hands the picker a new list of assets. The picker draws itself anew, its add control too: when
 * that control has the focus (it opened the file chooser whose files arrive now), its new one
 * takes it, or the keyboard would be left on the page's body.
 */
function setPickerAssets(picker, assets) {
  const onAdd = document.activeElement?.matches(ADD_CONTROL) === true;
  picker.setValue(assets, true);
  if (onAdd) document.querySelector(ADD_CONTROL)?.focus();
}

/** Opens the system's file chooser on the page's one hidden file input. */
export function addLocalAssets() {
  const input = document.getElementById("asset-file-input");
  if (!input) return toast("素材上传控件未就绪");
  // A file added while the copy is being saved would miss the version that is saved.
  const copy = state.editing;
  if (copy != null && isRunning(saveKey(copy))) return undefined;
  input.value = "";
  input.click();
}

/** Chosen files go in; the input is cleared in every case, so the same file can be chosen again. */
export async function onAssetFilesSelected(event) {
  const input = event.target;
  try {
    await addAssetFiles([...input.files]);
  } finally {
    input.value = "";
  }
}

// The picker of `copy`, while the editor shows that copy; a copy left behind by going to another
// view is never shown again, so nothing is added to it.
function pickerOf(copy) {
  return copy != null && state.editing === copy ? state.assetPicker : null;
}

function uploadProgress(copy) {
  const upload = uploads.get(copy);
  if (upload === undefined) return "";
  const { size, sent } = upload.current;
  const step = sent < size ? `${Math.floor((sent * 100) / size)}%` : "等待落盘";
  return `素材上传中 ${Math.min(upload.through + 1, upload.chosen)}/${upload.chosen} · ${step}`;
}

// Shown beside the action bar's buttons while files of the copy are on their way; one line that
// an ellipsis may shorten, the whole of it its title.
function uploadProgressMarkup(copy) {
  if (!uploads.has(copy)) return "";
  const text = esc(uploadProgress(copy));
  return `<span id="upload-progress" class="upload-progress" title="${text}">${text}</span>`;
}

function showUploadProgress(copy) {
  if (!editorShows(copy)) return;
  const shown = document.getElementById("upload-progress");
  if (shown === null) {
    document.querySelector(".editor-actions .status")?.insertAdjacentHTML("afterend", uploadProgressMarkup(copy));
  } else if (uploads.has(copy)) {
    shown.textContent = shown.title = uploadProgress(copy);
  } else {
    shown.remove();
  }
}

/**
 * Adds local files to the copy, one after another: in desktop mode each is stored by the host
 * first and enters with the host's id, a failed one is left out; in static preview each enters
 * with an id of its own and its bytes stay where they are.
 */
export async function addAssetFiles(files) {
  // The files belong to the copy being edited when they were chosen. Should the owner open
  // another content while they are stored, they must not land in that one.
  const copy = state.editing;
  if (!isDesktop()) return addPreviewFiles(copy, files);
  if (files.length === 0) return undefined;
  const upload = uploads.get(copy) ?? { chosen: 0, through: 0, current: { size: 0, sent: 0 } };
  upload.chosen += files.length;
  uploads.set(copy, upload);
  // Until every file of the copy is through, the copy cannot be saved, published or scheduled.
  const marks = controls(".editor-actions [data-action]", { when: () => editorShows(copy) });
  return once(Symbol("upload"), marks, () => storeFiles(copy, files, upload));
}

const assetOf = (file, id) => {
  const kind = file.type.startsWith("video/") ? "video" : "image";
  return { id, kind, label: file.name, icon: kind === "video" ? "▶" : "▧" };
};

function addPreviewFiles(copy, files) {
  const added = [];
  for (const file of files) {
    const length = (pickerOf(copy)?.getValue().length ?? 0) + added.length;
    added.push(assetOf(file, `upload-${Date.now()}-${length}`));
  }
  const picker = pickerOf(copy);
  if (picker != null) setPickerAssets(picker, [...picker.getValue(), ...added]);
  toast(`已选择 ${files.length} 份本地素材`);
}

async function storeFiles(copy, files, upload) {
  const added = [];
  const failures = [];
  const refuse = (file, reason) => {
    failures.push({ name: file.name, reason });
    toast(said`素材落盘失败：${reason}`);
  };
  try {
    // A file the import would refuse is refused at once, by its header alone, rather than when
    // its turn comes after the others have been sent, or after it was sent whole.
    const toSend = [];
    for (const file of files) {
      let refusal;
      try {
        ({ refusal } = await judgeFile(file));
      } catch (error) {
        refusal = said`读取本地文件失败：${errorText(error)}`;
      }
      if (refusal === undefined) {
        toSend.push(file);
        continue;
      }
      refuse(file, refusal);
      upload.through += 1;
    }
    showUploadProgress(copy);
    for (const file of toSend) {
      upload.current = { size: file.size, sent: 0 };
      showUploadProgress(copy);
      try {
        const stored = await storeFile(file, (sent) => {
          upload.current = { size: file.size, sent };
          showUploadProgress(copy);
        });
        if (!stored?.id) throw new Error("宿主未返回素材标识");
        added.push({ file, asset: assetOf(file, stored.id) });
      } catch (error) {
        refuse(file, errorText(error));
      }
      upload.through += 1;
      showUploadProgress(copy);
    }
  } finally {
    if (upload.through >= upload.chosen) uploads.delete(copy);
    showUploadProgress(copy);
  }
  // New assets go after the picker's list as it stands when they arrive: what the owner removed or
  // added meanwhile stays so, and a selection that overlapped this one keeps its files too. Files
  // whose editor is gone are in the asset folder all the same: the owner is told which.
  const picker = pickerOf(copy);
  if (picker != null && added.length > 0) setPickerAssets(picker, [...picker.getValue(), ...added.map(({ asset }) => asset)]);
  const joinedNow = picker != null ? added.length : 0;
  const strays = picker != null ? [] : added.map(({ file }) => file.name);
  if (failures.length > 0) return toast(uploadFailureNotice(failures, joinedNow, strays));
  if (strays.length > 0) return toast(straysNotice(strays));
  if (joinedNow > 0) toast(`已落盘 ${joinedNow} 份本地素材`);
  return undefined;
}

const straysNotice = (names) => said`${saidJoined(names, "、")} 已落盘，但选择时的编辑器已关闭，未加入任何内容`;

// The last notice of a selection with failures names why first, then what was left out, so the
// reason stays on screen rather than giving way to a summary.
function uploadFailureNotice(failures, stored, strays) {
  const reasons = new Map();
  for (const { reason } of failures) {
    const line = said`素材落盘失败：${reason}`;
    if (!reasons.has(line.text)) reasons.set(line.text, line);
  }
  const names = saidJoined(failures.map(({ name }) => name), "、");
  let left;
  if (strays.length > 0) left = straysNotice(strays);
  else if (stored === 0) left = said`素材未落盘，未加入当前版本`;
  else left = said`${names} 未加入当前版本，已落盘 ${stored} 份本地素材`;
  return saidJoined([...reasons.values(), left], "；");
}

/** The asset library: the fixed sample library in both modes, and the way to upload. */
export function assetsDialog() {
  const choices = state.assets
    .map(
      (asset) =>
        `<button class="choice" data-choose-asset="${esc(asset.id)}"><strong>${esc(asset.icon)} ${esc(asset.label)}</strong>` +
        `<small>${joined(asset.kind === "video" ? "视频" : "图片", "本地合成演示素材")}</small></button>`,
    )
    .join("");
  dialog(
    `<h2>素材库</h2><div class="choice-list">${choices}</div>` +
      `<div class="notice" style="margin-top:13px">素材由你手动选择或上传。不会扫描本机目录，也不会自动上传平台。</div>` +
      `<div class="modal-actions"><button class="btn secondary" data-action="upload-assets">上传素材</button>` +
      `<button class="btn primary" data-action="close-dialog">完成</button></div>`,
    // Its first button puts an asset into the content being prepared.
    { focusButton: false },
  );
}

/** A library asset goes last into the copy being edited, once; otherwise the dialog stays. */
export function chooseAsset(id) {
  const asset = state.assets.find((item) => item.id === id);
  const copy = state.editing;
  if (asset === undefined || copy == null || state.assetPicker == null) return;
  if (copy.assets.some((item) => item.id === id)) return;
  state.assetPicker.setValue([...state.assetPicker.getValue(), { ...asset }], true);
  closeDialog();
  toast("素材已加入当前内容");
}

/**
 * Saves the copy: to the host's business store in desktop mode, into the page and local storage
 * in static preview. Resolves with the saved page content, or null when nothing was saved (the
 * reason is shown).
 */
export async function saveEditor() {
  const copy = state.editing;
  if (copy == null) return null;
  const title = copy.title.trim();
  if (title === "") {
    toast("先填写标题");
    return null;
  }
  if (copy.assets.length === 0) {
    toast("至少添加一份素材");
    return null;
  }
  const time = `今天 ${copy.time}`;
  return isDesktop() ? saveToHost(copy, title, time) : saveLocally(copy, title, time);
}

async function saveToHost(copy, title, time) {
  let answered;
  const settled = new Promise((resolve) => (answered = resolve));
  const id = state.contentId;
  if (id != null) savesOnTheirWay.set(id, settled);
  try {
    return await saveCopyToHost(copy, title, time);
  } finally {
    if (id != null && savesOnTheirWay.get(id) === settled) savesOnTheirWay.delete(id);
    answered();
  }
}

async function saveCopyToHost(copy, title, time) {
  const edit = {
    id: state.contentId,
    accountId: copy.account,
    format: copy.format,
    title,
    body: copy.body,
    script: copy.script,
    scheduledTime: time,
    assets: copy.assets.map(({ id, kind }) => ({ id, kind })),
  };
  let saved;
  try {
    saved = await host("save_content", { edit });
  } catch (error) {
    toast(said`保存失败：${errorText(error)}`);
    return null;
  }
  if (saved == null) {
    toast("保存未接入");
    return null;
  }
  // Another content opened meanwhile keeps its own id, or its next save would overwrite this one.
  if (state.editing === copy) state.contentId = saved.id;
  const content = pageContent(saved);
  const index = state.contents.findIndex((item) => item.id === content.id);
  if (index >= 0) state.contents[index] = content;
  else state.contents.unshift(content);
  toast("草稿已保存");
  return content;
}

function saveLocally(copy, title, time) {
  const fields = {
    account: copy.account,
    title,
    body: copy.body,
    script: copy.script,
    format: copy.format,
    time,
    assets: copy.assets.map((asset) => ({ ...asset })),
  };
  let content = state.contents.find((item) => item.id === state.contentId);
  if (content === undefined) {
    content = { id: `content-${Date.now()}`, ...fields, status: copy.status };
    state.contents.unshift(content);
  } else {
    Object.assign(content, fields);
  }
  state.contentId = content.id;
  // Nothing was stored when local storage refused it: its notice stays and the callers stop.
  return persistState() ? content : null;
}

/** "保存草稿": save, then back to the content library. */
export function saveDraft() {
  const copy = state.editing;
  return savingOnce(copy, "save-draft", async () => {
    if ((await saveEditor()) == null) return;
    // Whatever the owner went to while the save ran stays in front of them.
    if (stillEditing(copy)) {
      state.view = "content";
      state.editing = null;
      requestRender();
    }
    toast("草稿已保存到本地内容库");
  });
}

/** "返回内容库": leaves without saving. */
export function closeEditor() {
  state.view = "content";
  state.contentId = null;
  state.editing = null;
  requestRender();
}
