// The page's one model: the state object, its sample data, local storage and the merge of the
// host's snapshot. Every other part reads and writes `state` directly, and asks for a redraw
// through `requestRender`, which the frame registers.
import { toast } from "./overlay.js";

export const STORAGE_KEY = "veltrim-media-workbench-v1";

/** The shot script a new video starts from; the editor shows it until the owner writes one. */
export const DEFAULT_SCRIPT = "0–4 秒：门店窗景与桂花拿铁。\n4–12 秒：桂花蜜与浓缩融合。\n12–20 秒：窗边喝咖啡，门店地址。";

const NO_FIGURES = { fans: "—", views: "—", interactions: "—" };

const SAMPLE_ACCOUNTS = [
  { id: "xhs-main", platform: "xhs", name: "松坡咖啡｜官方号", note: "门店日常与新品", mode: "连续运营", profile: "独立环境 1", status: "待登录" },
  { id: "xhs-staff", platform: "xhs", name: "咖啡师小棠", note: "咖啡师日常", mode: "单次发布", profile: "独立环境 2", status: "待登录" },
  { id: "dy-1", platform: "douyin", name: "松坡咖啡（西湖店）", note: "门店短视频", mode: "连续运营", profile: "独立环境 3", status: "待登录" },
  { id: "dy-2", platform: "douyin", name: "松坡咖啡 · 滨江店", note: "分店账号", mode: "只做内容", profile: "独立环境 4", status: "待完善" },
].map((item) => ({ ...item, ...NO_FIGURES }));

const LIBRARY_ASSETS = [
  { id: "window", kind: "image", label: "门店窗景", icon: "▧" },
  { id: "latte", kind: "image", label: "桂花拿铁", icon: "☕" },
  { id: "art", kind: "image", label: "拉花特写", icon: "✿" },
  { id: "making", kind: "video", label: "制作花絮 · 20 秒", icon: "▶" },
];

const libraryCopies = (...ids) => ids.map((id) => ({ ...LIBRARY_ASSETS.find((item) => item.id === id) }));

const SAMPLE_CONTENTS = [
  {
    id: "draft-xhs",
    account: "xhs-main",
    title: "把秋天装进杯子，桂花拿铁限时回归",
    body: "推开店门，就闻到了今年第一口桂花香。\n\n桂花蜜融进丝滑拿铁，咖啡香里多了一点秋天的甜。\n\n#杭州咖啡 #桂花拿铁",
    script: "",
    format: "note",
    status: "草稿",
    time: "今天 18:30",
    assets: libraryCopies("window", "latte", "art"),
  },
  {
    id: "draft-dy",
    account: "dy-1",
    title: "杭州的秋天，藏在这杯桂花拿铁里",
    body: "桂花拿铁限时回归｜松坡咖啡西湖店\n#杭州探店 #桂花拿铁",
    script: DEFAULT_SCRIPT,
    format: "vertical-video",
    status: "草稿",
    time: "今天 19:00",
    assets: libraryCopies("making"),
  },
];

export const state = {
  view: "home",
  project: "我的运营",
  account: "all",
  contentId: null,
  editing: null,
  assistant: false,
  previewIndex: 0,
  accounts: SAMPLE_ACCOUNTS,
  contents: SAMPLE_CONTENTS,
  tasks: [],
  executions: [],
  plans: [],
  runtime: null,
  assets: LIBRARY_ASSETS,
};

// The frame's render pass. The features below the frame ask for it here, so no feature has to
// import the frame that draws it.
let renderer = () => {};

/** The frame registers its render pass once, before the page starts. */
export function registerRenderer(render) {
  renderer = render;
}

/**
 * Redraws the page. With `spareEditor` an open editor is left as it is (the side bar and the
 * status lines still follow): a late answer must not rebuild the form the owner is typing in.
 */
export function requestRender(options) {
  renderer(options);
}

/** The account with that id, or the first account when none has it. */
export function account(id) {
  return state.accounts.find((item) => item.id === id) ?? state.accounts[0];
}

const isNonEmptyText = (value) => typeof value === "string" && value !== "";
const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

/** What the page saved last time, or an empty object when nothing usable is there. */
export function loadLocalState() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY));
    // Valid JSON that is not an object (null, a number) holds nothing the page could restore.
    return isRecord(saved) ? saved : {};
  } catch {
    return {};
  }
}

/**
 * Takes the saved business data over the samples (static preview only): the project name, the
 * content and task lists whole, and for the sample accounts nothing but their mode. Entries that
 * are not objects are skipped: one null would otherwise break every render until the storage
 * is cleared by hand.
 */
export function takeOverSavedState(saved) {
  if (isNonEmptyText(saved.project)) state.project = saved.project;
  if (Array.isArray(saved.contents)) state.contents = saved.contents.filter(isRecord);
  if (Array.isArray(saved.tasks)) state.tasks = saved.tasks.filter(isRecord);
  if (!Array.isArray(saved.accounts)) return;
  for (const item of state.accounts) {
    const mode = saved.accounts.find((entry) => entry?.id === item.id)?.mode;
    if (isNonEmptyText(mode)) item.mode = mode;
  }
}

/**
 * Writes the page's business data to local storage; never a profile, login state or credential.
 * Answers whether it was stored; when not, the notice saying so is up and the caller shows no
 * success after it.
 */
export function persistState() {
  try {
    localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({
        project: state.project,
        accounts: state.accounts.map(({ id, mode }) => ({ id, mode })),
        contents: state.contents,
        tasks: state.tasks,
      }),
    );
    return true;
  } catch {
    toast("本地保存空间不足，请先处理旧草稿");
    return false;
  }
}

// The host writes records in its own shape; these turn them into the page's.
function pageAccount(item) {
  return {
    id: item.id,
    platform: String(item.platform).toLowerCase() === "douyin" ? "douyin" : "xhs",
    name: item.name,
    note: item.note,
    mode: item.mode,
    profile: item.profileRef ?? item.profile_ref ?? item.profile,
    status: item.status,
    fans: item.fans,
    views: item.views,
    interactions: item.interactions,
  };
}

function pageAsset(asset) {
  return { ...asset, label: asset.label ?? asset.id, icon: asset.icon ?? (asset.kind === "video" ? "▶" : "▧") };
}

/** A content as the host sends it, turned into the page's record. */
export function pageContent(item) {
  return {
    id: item.id,
    account: item.accountId ?? item.account_id ?? item.account,
    title: item.title,
    body: item.body,
    script: item.script ?? "",
    format: item.format,
    status: item.status,
    time: item.scheduledTime ?? item.scheduled_time ?? item.time ?? "",
    assets: (item.assets ?? []).map(pageAsset),
  };
}

function pageTask(item) {
  return {
    id: item.id,
    title: item.title,
    detail: item.detail,
    status: item.status,
    time: item.createdAt ?? item.created_at ?? "",
  };
}

/**
 * Merges the host's workbench snapshot. Empty account or content lists leave the samples on
 * screen; the task list is the host's whenever it sends one, even an empty one.
 */
export function applySnapshot(snapshot) {
  if (isNonEmptyText(snapshot.project)) state.project = snapshot.project;
  if (Array.isArray(snapshot.accounts) && snapshot.accounts.length > 0) state.accounts = snapshot.accounts.map(pageAccount);
  if (Array.isArray(snapshot.contents) && snapshot.contents.length > 0) state.contents = snapshot.contents.map(pageContent);
  if (Array.isArray(snapshot.tasks)) state.tasks = snapshot.tasks.map(pageTask);
}
