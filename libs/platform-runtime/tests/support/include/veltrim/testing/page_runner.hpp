#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/testing/hang_deadline.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace veltrim::testing {

// Runs page scripts in a real browser: Debian's Chromium, headless, on a local page
// shaped like a creator page. What the scripts answer is what the session bridge
// would hand back from "browser_evaluate".
struct PageCase {
    std::string query;  // appended to the page's address ("?…" or "#…"), for scripts that read it
    std::string body_html;       // the page's body for this case
    std::string expression;      // the script under test, as the flow sends it
    std::string after = "null";  // evaluated next, to see what the script did to the page
};

inline constexpr const char* chromium_path = "/usr/bin/chromium";

// One JSON object per case, in order: {"value": …, "after": …}, or {"thrown": "…"}
// when the script threw. All cases share one page and run one after another.
inline std::vector<nlohmann::json> run_page_cases(const std::vector<PageCase>& cases) {
    namespace fs = std::filesystem;
    if (!fs::exists(chromium_path)) {
        ADD_FAILURE() << "page tests need Chromium at " << chromium_path
                      << " (scripts/setup installs it)";
        return {};
    }
    TempDir dir("veltrim-page");
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : cases) {
        list.push_back({{"query", c.query},
                        {"body", c.body_html},
                        {"expression", c.expression},
                        {"after", c.after}});
    }
    std::string cases_js = list.dump();
    // Inside a <script> element "</" could end the element early.
    for (std::size_t at = 0; (at = cases_js.find("</", at)) != std::string::npos; at += 3) {
        cases_js.replace(at, 2, "<\\/");
    }
    const fs::path page = dir / "page.html";
    std::ofstream(page, std::ios::binary) << R"(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.addEventListener("DOMContentLoaded", function () {
  const cases = )" << cases_js << R"(;
  const base = location.href.split(/[?#]/)[0];
  const results = [];
  const indirect = eval;
  for (const c of cases) {
    history.replaceState(null, "", base + c.query);
    // A fresh body, so that nothing one case leaves on it reaches the next.
    const body = document.createElement("body");
    body.innerHTML = c.body;
    document.documentElement.replaceChild(body, document.body);
    try {
      const value = indirect(c.expression);
      const after = indirect(c.after);
      results.push({ value: value === undefined ? null : value, after: after === undefined ? null : after });
    } catch (error) {
      results.push({ thrown: String(error) });
    }
  }
  const out = document.createElement("pre");
  out.id = "veltrim-results";
  // Serialising the page escapes <, > and &; JSON escapes keep the text intact.
  out.textContent = JSON.stringify(results).replace(/[<>&\u00a0]/g, function (ch) {
    return "\\u" + ch.charCodeAt(0).toString(16).padStart(4, "0");
  });
  document.body.replaceChildren(out);
});
</script></head><body></body></html>
)";
    const auto run = platform_runtime::run_child(
        {chromium_path, "--headless", "--no-sandbox", "--disable-gpu",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--user-data-dir=" + (dir / "profile").native(), "--dump-dom",
         "file://" + page.native()},
        hang_deadline);
    if (!run || !run->status.success()) {
        ADD_FAILURE() << "Chromium did not run the page: "
                      << (run ? run->err : run.error().error.message());
        return {};
    }
    const std::string open = "<pre id=\"veltrim-results\">", close = "</pre>";
    const auto begin = run->out.find(open);
    const auto end = begin == std::string::npos ? begin : run->out.find(close, begin);
    if (end == std::string::npos) {
        ADD_FAILURE() << "the page left no results:\n" << run->out << run->err;
        return {};
    }
    const auto results = nlohmann::json::parse(
        run->out.substr(begin + open.size(), end - begin - open.size()), nullptr, false);
    if (!results.is_array() || results.size() != cases.size()) {
        ADD_FAILURE() << "unreadable page results:\n" << run->out;
        return {};
    }
    return results.get<std::vector<nlohmann::json>>();
}

}  // namespace veltrim::testing
