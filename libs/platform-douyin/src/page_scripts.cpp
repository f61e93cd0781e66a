#include "veltrim/platform-douyin/page_scripts.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "veltrim/platform-runtime/listed_time.hpp"
#include "veltrim/support/json_writer.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_douyin {

namespace {

// Class names on the creator site carry a build hash, so cards and their parts are
// found by a fragment of the class attribute.

constexpr std::string_view login_probe_source = R"JS((function () {
  var address = String(location.href);
  if (address.indexOf("/login") !== -1) return false;
  var text = (document.body && document.body.innerText) || "";
  if (/扫码登录|手机号登录|验证码登录/.test(text)) return false;
  if (address.indexOf("creator-micro") !== -1 && text.indexOf("作品发布") !== -1) return true;
  return document.querySelector("img.avatar, .user-info, .side-bar .user") !== null;
})())JS";

constexpr std::string_view challenge_source = R"JS((function () {
  var text = ((document.body && document.body.innerText) || "").replace(/\s+/g, " ");
  if (document.querySelector('input[placeholder*="验证码"]') !== null &&
      text.indexOf("短信验证码") !== -1) {
    return "sms_verification";
  }
  if (text.indexOf("安全验证") !== -1 || text.indexOf("身份验证") !== -1) return "security_check";
  return "";
})())JS";

// A cut through a surrogate pair would leave half a character, which no JSON reader
// takes: the dangling half goes too.
constexpr std::string_view cut_source = R"JS(
  function cut(text, units) {
    var head = text.slice(0, units);
    return /[\uD800-\uDBFF]$/.test(head) ? head.slice(0, -1) : head;
  }
)JS";

// How the works list and the card click read a work card, so that both see the same
// card the same way. A title's blanks are the program's white space, not \s (which
// takes U+FEFF and not U+0085), so that the title handed on has the words the program
// finds in the title it published.
std::string_view card_parts_source() {
    static const std::string source = R"JS(
  function collapse(text) {
    return String(text || "").replace(/)JS" +
                                      support::white_space_script_class() +
                                      R"JS(+/g, " ").replace(/^ | $/g, "");
  }
  function workCards() {
    return document.querySelectorAll('[class*="video-card-info"]');
  }
  function statusOf(card) {
    var badge = card.querySelector('[class*="info-status"]');
    var text = badge ? collapse(badge.textContent) : "";
    if (text.indexOf("审核中") !== -1) return "reviewing";
    if (text.indexOf("审核不通过") !== -1 || text.indexOf("未通过") !== -1) return "rejected";
    if (text.indexOf("仅自己可见") !== -1) return "self_only";
    if (text.indexOf("草稿") !== -1) return "draft";
    if (text.indexOf("已发布") !== -1) return "published";
    return text || "published";
  }
  function titleOf(card) {
    var element = card.querySelector('[class*="info-title-text"]');
    if (!element) return "";
    return cut(collapse(element.getAttribute("title") || element.textContent || ""), 120);
  }
  function publishedAtOf(card) {
    var area = card.querySelector('[class*="info-op-left"]');
    if (!area) return null;
    return listedTime(area.innerText || area.textContent || "");
  }
)JS";
    return source;
}

constexpr std::string_view works_list_body = R"JS(
  return Array.prototype.map.call(workCards(), function (card) {
    return {
      work_id: null,
      work_url: null,
      title: titleOf(card),
      video_count: card.querySelectorAll("video").length,
      status: statusOf(card),
      published_at: publishedAtOf(card),
    };
  });
)JS";

constexpr std::string_view caption_body = R"JS(
  var candidates = Array.prototype.filter.call(document.querySelectorAll("[contenteditable]"),
    function (element) {
      var editable = element.getAttribute("contenteditable");
      return editable === "true" || editable === "";
    });
  if (candidates.length === 0) return { status: "caption_editor_missing" };
  var editor = candidates.find(function (element) {
    var hint = element.getAttribute("data-placeholder") || element.getAttribute("placeholder") || "";
    return hint.indexOf(placeholder) !== -1;
  }) || candidates[0];
  editor.focus();
  document.execCommand("insertText", false, text);
  var typed = (editor.innerText || "").replace(/\u200B/g, "").trim();
  return {
    status: typed ? "caption_typed" : "caption_insert_failed",
    length: typed.length,
    preview: cut(typed, 40),
  };
)JS";

// Opens the card the read-back matched and no other: the card at that place in the
// list, provided it still shows what the list showed. Another card there (the list
// changed in between) is not clicked.
constexpr std::string_view card_click_body = R"JS(
  var card = workCards()[at];
  if (!card || titleOf(card) !== title || publishedAtOf(card) !== publishedAt) {
    return { clicked: false, reason: "card_not_found" };
  }
  var control = Array.prototype.find.call(card.querySelectorAll("*"), function (element) {
    return element.children.length === 0 && element.textContent.trim() === "编辑作品";
  });
  if (!control) return { clicked: false, reason: "edit_button_missing" };
  if (typeof control.click === "function") {
    control.click();
  } else {
    control.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
  }
  return { clicked: true };
)JS";

// "(function (parameters) {" + the parts + the body + "})".
std::string function_source(std::string_view parameters,
                            std::initializer_list<std::string_view> parts) {
    std::string source = "(function (" + std::string(parameters) + ") {";
    for (const std::string_view part : parts) source += part;
    return source + "})";
}

std::string js_literal(std::string_view text) {
    return support::compact_json(nlohmann::json(std::string(text)));
}

}  // namespace

std::string_view login_probe_script() {
    return login_probe_source;
}

std::string_view challenge_script() {
    return challenge_source;
}

std::string_view works_list_script() {
    static const std::string script =
        function_source("", {cut_source, platform_runtime::listed_time_script(),
                             card_parts_source(), works_list_body}) +
        "()";
    return script;
}

std::string caption_expression(std::string_view caption, std::string_view placeholder) {
    static const std::string script =
        function_source("text, placeholder", {cut_source, caption_body});
    return script + "(" + js_literal(caption) + ", " + js_literal(placeholder) + ")";
}

std::string card_click_expression(const ListedCard& card) {
    static const std::string script = function_source(
        "at, title, publishedAt",
        {cut_source, platform_runtime::listed_time_script(), card_parts_source(), card_click_body});
    return script + "(" + std::to_string(card.index) + ", " + js_literal(card.title) + ", " +
           (card.published_at ? js_literal(*card.published_at) : "null") + ")";
}

}  // namespace veltrim::platform_douyin
