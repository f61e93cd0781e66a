#include "veltrim/platform-douyin/page_scripts.hpp"

#include <nlohmann/json.hpp>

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

constexpr std::string_view works_list_source = R"JS((function () {
  function collapse(text) {
    return String(text || "").replace(/\s+/g, " ").trim();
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
    var title = collapse(element.getAttribute("title") || element.textContent || "").slice(0, 120);
    // A cut through a surrogate pair would leave half a character, which no JSON
    // reader takes.
    return /[\uD800-\uDBFF]$/.test(title) ? title.slice(0, -1) : title;
  }
  function publishedAtOf(card) {
    var area = card.querySelector('[class*="info-op-left"]');
    if (!area) return null;
    var text = String(area.innerText || area.textContent || "").replace(/\s+/g, " ");
    var found = text.match(/\d{4}年\d{2}月\d{2}日 \d{2}:\d{2}/);
    return found ? found[0] : null;
  }
  return Array.prototype.map.call(document.querySelectorAll('[class*="video-card-info"]'),
    function (card) {
      return {
        work_id: null,
        work_url: null,
        title: titleOf(card),
        video_count: card.querySelectorAll("video").length,
        status: statusOf(card),
        published_at: publishedAtOf(card),
      };
    });
})())JS";

constexpr std::string_view caption_source = R"JS((function (text, placeholder) {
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
    preview: typed.slice(0, 40),
  };
}))JS";

// The card is chosen as the read-back matches a card to the content: the card's
// title without zero-width spaces and with its white space collapsed must equal the
// wanted title or begin with it. A card whose title only contains the wanted title
// further inside is an older work, not this one.
constexpr std::string_view card_click_source = R"JS((function (wanted) {
  var space = "[\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]";
  var ends = new RegExp("^" + space + "+|" + space + "+$", "g");
  var runs = new RegExp(space + "+");
  var title = String(wanted).replace(ends, "");
  function matches(cardTitle) {
    var words = cardTitle.replace(/\u200B/g, "").split(runs).filter(function (word) {
      return word !== "";
    });
    return title !== "" && words.join(" ").startsWith(title);
  }
  var target = Array.prototype.find.call(document.querySelectorAll('[class*="video-card-info"]'),
    function (card) {
      var element = card.querySelector('[class*="info-title-text"]');
      return matches(element ? element.getAttribute("title") || element.textContent || "" : "");
    });
  if (!target) return { clicked: false, reason: "card_not_found" };
  var control = Array.prototype.find.call(target.querySelectorAll("*"), function (element) {
    return element.children.length === 0 && element.textContent.trim() === "编辑作品";
  });
  if (!control) return { clicked: false, reason: "edit_button_missing" };
  if (typeof control.click === "function") {
    control.click();
  } else {
    control.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
  }
  return { clicked: true };
}))JS";

std::string js_literal(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view login_probe_script() {
    return login_probe_source;
}

std::string_view challenge_script() {
    return challenge_source;
}

std::string_view works_list_script() {
    return works_list_source;
}

std::string caption_expression(std::string_view caption, std::string_view placeholder) {
    return std::string(caption_source) + "(" + js_literal(caption) + ", " +
           js_literal(placeholder) + ")";
}

std::string card_click_expression(std::string_view title) {
    return std::string(card_click_source) + "(" + js_literal(title) + ")";
}

}  // namespace veltrim::platform_douyin
