/*
 * Builds the JavaScript expressions the Xiaohongshu flow evaluates in the creator pages: a login
 * probe, the upload-tab click, the publish-host focus and the note-list reader. page_expression
 * wraps each body once into a self-invoking function whose catch turns any throw into a {status:
 * "error"} object. Each accessor builds its string on its first call and returns the same static
 * string afterwards. The note list is prefixed with the shared listed-time script, so listedTime
 * is defined before the body calls it.
 */
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"

#include <string>
#include <string_view>

#include "veltrim/platform-runtime/listed_time.hpp"

namespace veltrim::platform_xiaohongshu {

namespace {

// Runs a script body as one expression. What it throws becomes a value the flow can
// name in its message, rather than a bare bridge failure.
std::string page_expression(std::string_view body) {
    // The body is spliced between "try {" and the catch, so it must be a run of statements that
    // ends in its own return. Each body here opens with a newline, which keeps its first statement
    // off the brace's line.
    std::string expression = "(function () {\n  try {";
    expression += body;
    expression +=
        "  } catch (error) {\n"
        "    return { status: \"error\", error: String(error) };\n"
        "  }\n"
        "})()";
    return expression;
}

// Answers a bare boolean. Any address containing "/login" gives false, even when account markers
// are present. Otherwise an avatar, user-info or side-bar user element gives true, and failing
// those only a creator tab does.
constexpr std::string_view login_probe_body = R"JS(
    if (location.href.indexOf("/login") !== -1) {
      return false;
    }
    if (document.querySelector("img.avatar, .user-info, .side-bar .user") !== null) {
      return true;
    }
    return document.querySelector(".creator-tab") !== null;
)JS";

// Only the first .creator-tab whose text contains 上传图文, text of nested elements included, is
// clicked. An element of another class with the same text does not count.
constexpr std::string_view tab_body = R"JS(
    const tab = Array.prototype.find.call(document.querySelectorAll(".creator-tab"), function (el) {
      return (el.textContent || "").indexOf("上传图文") !== -1;
    });
    if (!tab) {
      return { status: "tab_missing" };
    }
    tab.click();
    return { status: "tab_selected" };
)JS";

// The publish control lives inside a custom element that the keyboard cannot reach
// until it carries a tabindex.
constexpr std::string_view focus_body = R"JS(
    const host = document.querySelector("xhs-publish-btn");
    if (host === null) {
      return { status: "host_missing" };
    }
    host.setAttribute("tabindex", "0");
    host.focus();
    return { status: "host_focused" };
)JS";

// A malformed "%" sequence in one card's edit link must not lose the whole list: that
// link then carries no id and the card's data-impression is asked instead.
constexpr std::string_view note_list_body = R"JS(
    function cardTitle(card) {
      const el = card.querySelector(".note-card__title");
      if (el === null) {
        return "";
      }
      const title = el.getAttribute("title");
      return (title ? title : el.textContent || "").trim();
    }
    function publishedAt(card) {
      const el = card.querySelector(".note-card__time");
      if (el === null) {
        return null;
      }
      return listedTime(el.textContent || "");
    }
    function editLink(card) {
      const links = card.querySelectorAll("a[href]");
      for (let i = 0; i < links.length; i += 1) {
        if (links[i].href.indexOf("/publish/update?id=") !== -1) {
          return links[i].href;
        }
      }
      return null;
    }
    function idFromLink(url) {
      const match = /[?&]id=([^&]+)/.exec(url);
      if (match === null) {
        return null;
      }
      try {
        return decodeURIComponent(match[1]);
      } catch (error) {
        return null;
      }
    }
    function idFromImpression(card) {
      let value;
      try {
        value = JSON.parse(card.getAttribute("data-impression")).noteTarget.value;
      } catch (error) {
        return null;
      }
      if (value !== null && typeof value === "object") {
        return value.noteId ? String(value.noteId) : null;
      }
      return typeof value === "string" && value !== "" ? value : null;
    }
    return Array.prototype.map.call(document.querySelectorAll(".note-card"), function (card) {
      const url = editLink(card);
      let id = url === null ? null : idFromLink(url);
      if (id === null) {
        id = idFromImpression(card);
      }
      return {
        work_id: id,
        work_url: url,
        title: cardTitle(card),
        asset_count: card.querySelectorAll("img").length,
        published_at: publishedAt(card),
      };
    });
)JS";

}  // namespace

const std::string& login_probe_script() {
    // Initialised once, on the first call. Later calls return a reference to the same string, so
    // callers can compare an expression against it by value.
    static const std::string script = page_expression(login_probe_body);
    return script;
}

const std::string& tab_script() {
    static const std::string script = page_expression(tab_body);
    return script;
}

const std::string& focus_script() {
    static const std::string script = page_expression(focus_body);
    return script;
}

const std::string& note_list_script() {
    // listedTime comes from the runtime's script, so that script has to precede the body inside
    // the same wrapping function.
    static const std::string script = page_expression(
        std::string(platform_runtime::listed_time_script()) + std::string(note_list_body));
    return script;
}

}  // namespace veltrim::platform_xiaohongshu
