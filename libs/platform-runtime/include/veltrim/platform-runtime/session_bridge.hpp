#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "veltrim/agent-harness/error.hpp"

namespace veltrim::platform_runtime {

// Every failure of the browser automation is an InvalidRequest carrying a Chinese text.
template <class T>
using BridgeResult = std::expected<T, agent_harness::HarnessError>;

// The two platforms describe a bridge run that exited with an error differently.
enum class BridgePlatform { Douyin, Xiaohongshu };

// What one publication or read-back needs to run the session bridge script for an
// account: it drives the account's own browser profile and works in its session folder.
struct SessionBridge {
    std::filesystem::path profile_dir;
    std::filesystem::path python;
    std::filesystem::path bridge_script;
    std::filesystem::path workspace_dir;
    std::uint64_t timeout_secs = 120;  // handed to the script
    BridgePlatform platform = BridgePlatform::Douyin;
};

// One tool call: written to the request file as {"arguments":{…},"tool":"…"}, piece by
// piece, so that arguments carrying whole media files are not copied on the way.
struct BridgeRequest {
    std::string tool;
    nlohmann::json arguments;
};

// How long the host waits for the script: its own time limit and 15 seconds for the
// interpreter to start and answer. A script still running then is killed.
std::chrono::milliseconds bridge_deadline(const SessionBridge& bridge);

// Runs one tool through the session bridge script and answers the reply's "result"
// (null when it has none).
BridgeResult<nlohmann::json> call_bridge_tool(const SessionBridge& bridge,
                                              const BridgeRequest& request);

struct ChildOutput;

// What a finished run of the script answers: the reply's "result" when it exited
// with 0 and reported the tool completed, otherwise the failure text of its kind.
BridgeResult<nlohmann::json> bridge_answer(BridgePlatform platform, ChildOutput run);

// The same with another deadline than bridge_deadline, for tests of a hung script.
BridgeResult<nlohmann::json> call_bridge_tool(const SessionBridge& bridge,
                                              const BridgeRequest& request,
                                              std::chrono::milliseconds deadline);

// The browser operations that are one bridge call and mean the same on both platforms.
BridgeResult<nlohmann::json> navigate(const SessionBridge& bridge, const std::string& url);
// The text of the page snapshot, one line per element.
BridgeResult<std::string> snapshot(const SessionBridge& bridge);
// The expression's value: the answer's "result" member when it has one, else the answer.
// The expression is taken over into the request.
BridgeResult<nlohmann::json> evaluate(const SessionBridge& bridge, std::string expression);
BridgeResult<nlohmann::json> type_text(const SessionBridge& bridge, const std::string& ref,
                                       const std::string& text);
BridgeResult<nlohmann::json> click(const SessionBridge& bridge, const std::string& ref);
BridgeResult<nlohmann::json> press_key(const SessionBridge& bridge, const std::string& key);

}  // namespace veltrim::platform_runtime
