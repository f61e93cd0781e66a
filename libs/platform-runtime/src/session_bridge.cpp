/*
 * Runs one browser tool call through an external Python bridge script and turns its output into
 * JSON. call_bridge_tool checks that the interpreter and script exist, then writes the request to
 * a uniquely named file under the workspace's requests folder. It runs the script as a child
 * process with a deadline and hands the output to bridge_answer, which accepts only a
 * tool_completed status and returns the reply's result member. The request file is removed when
 * the call returns, whatever the outcome. The remaining functions each name one tool and its
 * arguments.
 */
#include "veltrim/platform-runtime/session_bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "entries.hpp"
#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/ids.hpp"
#include "veltrim/support/json_members.hpp"
#include "veltrim/support/json_reader.hpp"
#include "veltrim/support/json_writer.hpp"
#include "veltrim/support/text.hpp"
#include "veltrim/support/white_space.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace veltrim::platform_runtime {

namespace {

using agent_harness::HarnessError;
using support::json_member;
using support::text_member;

// Every failure in this file becomes an invalid-request error carrying only text.
std::unexpected<HarnessError> fail(std::string text) {
    return std::unexpected(HarnessError::invalid_request(std::move(text)));
}

// Takes a member out of a value about to be dropped: a reply's result is handed on
// whole, never copied.
json take_member(json& value, std::string_view name) {
    // A non-object or a missing member gives JSON null rather than an error.
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    // The member is moved out, leaving a moved-from value in the reply.
    return found == value.end() ? json(nullptr) : std::move(*found);
}

// Collects small pieces into writes of a useful size; remembers the first failure
// and writes nothing after it.
class BufferedWriter {
  public:
    // The buffer is reserved once, so appends below capacity do not reallocate.
    explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }

    void append(std::string_view piece) {
        // The buffer is flushed before a piece would overflow it. A piece larger than capacity is
        // then appended whole, so the buffer can briefly exceed 1 MiB.
        if (buffer_.size() + piece.size() > capacity) flush();
        buffer_.append(piece);
    }

    void flush() {
        // The buffer is cleared even after an error, so memory stays bounded while later writes
        // are skipped.
        write_all(buffer_);
        buffer_.clear();
    }

    const std::optional<std::error_code>& error() const { return error_; }

  private:
    static constexpr std::size_t capacity = 1 << 20;

    void write_all(std::string_view bytes) {
        if (error_) return;
        if (const std::error_code failed = support::write_all(fd_, bytes)) error_ = failed;
    }

    int fd_;
    std::string buffer_;
    std::optional<std::error_code> error_;
};

// Removes the request file when the call is over, whatever its outcome: a request
// can carry whole media files and nothing reads it again.
class RequestFile {
  public:
    explicit RequestFile(fs::path path) : path_(std::move(path)) {}
    // Removal errors are ignored because a destructor cannot report them, and a file that was
    // never created is no problem.
    ~RequestFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    RequestFile(const RequestFile&) = delete;
    RequestFile& operator=(const RequestFile&) = delete;

    const fs::path& path() const { return path_; }

    // Writes {"arguments":…,"tool":…} compactly with sorted keys, as it is written:
    // the arguments may carry whole media files, which must not be copied again.
    // Close-on-exec like every descriptor of the host: a call on another thread must
    // not hand it to its child.
    std::expected<void, std::error_code> write(const BridgeRequest& request) const {
        // O_TRUNC empties any existing file of that name, and the 0666 mode is narrowed by the
        // process umask.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        BufferedWriter out(fd);
        out.append("{\"arguments\":");
        // Sorted keys put arguments before tool, which is why they are written in this order.
        support::write_canonical_json(request.arguments,
                                      [&](std::string_view piece) { out.append(piece); });
        out.append(",\"tool\":");
        support::write_canonical_json(request.tool,
                                      [&](std::string_view piece) { out.append(piece); });
        out.append("}");
        // Without this final flush, the tail of the request would stay in memory unwritten.
        out.flush();
        if (out.error()) {
            ::close(fd);
            return std::unexpected(*out.error());
        }
        // close can still report a delayed write failure, so its result is checked.
        if (::close(fd) != 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        return {};
    }

  private:
    fs::path path_;
};

std::string fmt_duration(std::chrono::milliseconds duration) {
    // Whole seconds print in seconds, otherwise in milliseconds: 15000 gives "15 秒", and 15500
    // gives "15500 毫秒".
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " 秒";
    return std::to_string(duration.count()) + " 毫秒";
}

// Douyin shows the script's standard error as it stands; Xiaohongshu looks for the
// script's own JSON verdict on standard output first.
std::string failure_detail(BridgePlatform platform, const ChildOutput& run) {
    if (platform == BridgePlatform::Douyin) return support::utf8_lossy(run.err);
    const std::string out = support::utf8_lossy(run.out);
    const std::string err = support::utf8_lossy(run.err);
    // If stdout is not JSON, the detail shows the exit status and both streams, trimmed.
    const auto read = support::read_json_text(support::trim_white_space(out));
    if (!read) {
        return "退出码 " + fmt_exit_status(run.status) +
               "，stdout=" + std::string(support::trim_white_space(out)) +
               "，stderr=" + std::string(support::trim_white_space(err));
    }
    const json& verdict = *read;
    const std::string status = text_member(verdict, "status").value_or("unknown");
    // The reason is the first found among reason, error and result.error, and a missing status
    // reads "unknown". For example, {"status":"blocked","error":"x"} gives "blocked：x".
    std::optional<std::string> reason = text_member(verdict, "reason");
    if (!reason) reason = text_member(verdict, "error");
    if (const json* result = json_member(verdict, "result"); !reason && result != nullptr) {
        reason = text_member(*result, "error");
    }
    return reason ? status + "：" + *reason : status;
}

}  // namespace

std::chrono::milliseconds bridge_deadline(const SessionBridge& bridge) {
    // Clamped so that an absurd timeout cannot overflow the clock arithmetic.
    const auto seconds = std::min<std::uint64_t>(bridge.timeout_secs, 100'000'000);
    // The child gets 15 seconds beyond the timeout passed to the script. For example, a timeout of
    // 30 gives a 45-second deadline.
    return std::chrono::seconds(static_cast<std::int64_t>(seconds) + 15);
}

BridgeResult<json> call_bridge_tool(const SessionBridge& bridge, const BridgeRequest& request) {
    return call_bridge_tool(bridge, request, bridge_deadline(bridge));
}

BridgeResult<json> call_bridge_tool(const SessionBridge& bridge, const BridgeRequest& request,
                                    std::chrono::milliseconds deadline) {
    // Both checks run before any folder or request file is created.
    if (!is_non_folder_entry(bridge.python)) return fail("随包 Python 运行时缺失，无法启动会话桥");
    if (!is_non_folder_entry(bridge.bridge_script))
        return fail("会话桥脚本缺失，无法调用 CloakBrowser MCP");

    const fs::path requests = bridge.workspace_dir / "requests";
    std::error_code ec;
    fs::create_directories(requests, ec);
    if (ec) return fail("创建请求目录失败: " + ec.message());

    // A UUID name keeps concurrent calls from sharing a file. RequestFile deletes it on every
    // return path below.
    const RequestFile file(requests / ("request-" + support::new_uuid() + ".json"));
    if (auto written = file.write(request); !written) {
        return fail("写入请求失败: " + written.error().message());
    }

    auto run = run_child(
        {bridge.python.native(), bridge.bridge_script.native(), "call", "--workspace",
         bridge.workspace_dir.native(), "--profile", bridge.profile_dir.native(), "--request",
         file.path().native(), "--timeout", std::to_string(bridge.timeout_secs)},
        deadline);
    if (!run) {
        // Overrunning the deadline is reported separately, with the limit that was applied.
        if (run.error().kind == ChildError::Kind::DeadlineExceeded) {
            return fail("调用会话桥失败: 会话桥超过 " + fmt_duration(deadline) +
                        "仍未结束，已强制终止");
        }
        return fail("调用会话桥失败: " + run.error().error.message());
    }
    return bridge_answer(bridge.platform, std::move(*run));
}

BridgeResult<json> bridge_answer(BridgePlatform platform, ChildOutput run) {
    // A failed exit status is reported with the platform-specific detail, and stdout is not parsed
    // as the reply.
    if (!run.status.success()) return fail("会话桥返回错误: " + failure_detail(platform, run));

    auto reply = support::read_json_text(run.out);
    // The reader quotes the bytes it stopped at, which need not be UTF-8.
    if (!reply) return fail("解析会话桥响应失败: " + support::utf8_lossy(reply.error()));
    // Swapping with an empty string releases the raw output's memory, which clear() alone may
    // keep.
    std::string().swap(run.out);  // the reply holds it all now
    const std::string status = text_member(*reply, "status").value_or("unknown");
    // A completed reply without a result member yields null, not an error.
    if (status == "tool_completed") return take_member(*reply, "result");
    return fail("浏览器工具未完成（" + status + "：" +
                text_member(*reply, "reason").value_or("unknown") + "）");
}

BridgeResult<json> navigate(const SessionBridge& bridge, const std::string& url) {
    return call_bridge_tool(bridge, {"browser_navigate", {{"url", url}}});
}

BridgeResult<std::string> snapshot(const SessionBridge& bridge) {
    // Asks for the full snapshot and requires a string snapshot member in the answer.
    const auto answer = call_bridge_tool(bridge, {"browser_snapshot", {{"full", true}}});
    if (!answer) return std::unexpected(answer.error());
    if (auto text = text_member(*answer, "snapshot")) return *std::move(text);
    return fail("快照结果缺少 snapshot 文本");
}

BridgeResult<json> evaluate(const SessionBridge& bridge, std::string expression) {
    json arguments = json::object();
    arguments["expression"] = std::move(expression);
    auto answer = call_bridge_tool(bridge, {"browser_evaluate", std::move(arguments)});
    if (!answer) return answer;
    // A nested result member is unwrapped, otherwise the whole answer is returned unchanged.
    if (json_member(*answer, "result") != nullptr) return take_member(*answer, "result");
    return answer;
}

BridgeResult<json> type_text(const SessionBridge& bridge, const std::string& ref,
                             const std::string& text) {
    return call_bridge_tool(bridge, {"browser_type", {{"ref", ref}, {"text", text}}});
}

BridgeResult<json> click(const SessionBridge& bridge, const std::string& ref) {
    return call_bridge_tool(bridge, {"browser_click", {{"ref", ref}}});
}

BridgeResult<json> press_key(const SessionBridge& bridge, const std::string& key) {
    return call_bridge_tool(bridge, {"browser_press_key", {{"key", key}}});
}

}  // namespace veltrim::platform_runtime
