#pragma once

// A started host core on a temporary data folder, called through the dispatcher
// exactly as the window calls it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "veltrim/host/commands/dispatcher.hpp"
#include "veltrim/host/startup.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace veltrim::host {

// How a failed comparison shows a reply.
inline void PrintTo(const Reply& reply, std::ostream* out) {
    *out << (reply.ok ? "ok " : "rejected ") << reply.body;
}

}  // namespace veltrim::host

namespace veltrim::host::testing {

// An environment made of the given variables only.
inline Environment environment_of(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// The snapshot of a fresh data folder: the default project and the four sample accounts.
inline const std::string kFreshSnapshot =
    R"({"project":"我的运营","accounts":[)"
    R"({"id":"xhs-main","platform":"xiaohongshu","name":"松坡咖啡｜官方号","note":"门店日常与新品",)"
    R"("profileRef":"独立环境 1","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
    R"({"id":"xhs-staff","platform":"xiaohongshu","name":"咖啡师小棠","note":"咖啡师日常",)"
    R"("profileRef":"独立环境 2","mode":"单次发布","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
    R"({"id":"dy-1","platform":"douyin","name":"松坡咖啡（西湖店）","note":"门店短视频",)"
    R"("profileRef":"独立环境 3","mode":"连续运营","status":"待登录","fans":"—","views":"—","interactions":"—"},)"
    R"({"id":"dy-2","platform":"douyin","name":"松坡咖啡 · 滨江店","note":"分店账号",)"
    R"("profileRef":"独立环境 4","mode":"只做内容","status":"待登录","fans":"—","views":"—","interactions":"—"})"
    R"(],"contents":[],"tasks":[],"persistedState":{}})";

class RecordingWindow final : public WindowHandle {
  public:
    void close() override { calls.emplace_back("close"); }
    void minimize() override { calls.emplace_back("minimize"); }
    bool is_maximized() override { return maximized; }
    void maximize() override {
        calls.emplace_back("maximize");
        maximized = true;
    }
    void unmaximize() override {
        calls.emplace_back("unmaximize");
        maximized = false;
    }

    std::vector<std::string> calls;
    bool maximized = false;
};

// A reply, and whether it came on the thread that invoked the command.
struct Answered {
    Reply reply;
    bool on_calling_thread;
};

class HostFixture : public ::testing::Test {
  protected:
    // The data folder is "VeltrimMedia" below the temporary folder; tests may put a
    // runtime there before calling start().
    std::filesystem::path data_dir() const { return temp_ / "VeltrimMedia"; }

    // Starts the host core, after the one started before has ended (one per data folder).
    void start() {
        dispatcher_.reset();
        state_.reset();
        auto started = start_host_core(environment_of({{"LOCALAPPDATA", temp_.path().string()}}));
        ASSERT_TRUE(started.has_value()) << started.error().message_line();
        state_ = *started;
        dispatcher_ = std::make_unique<CommandDispatcher>(state_);
    }

    void SetUp() override { start(); }

    const AppState& state() const { return *state_; }

    // Invokes a command and waits (with a deadline) for its one answer. The arguments are
    // handed over as the window hands them, not copied.
    Answered call_answered(const std::string& command, std::string args_json = "{}") {
        auto promise = std::make_shared<std::promise<Answered>>();
        auto future = promise->get_future();
        const auto caller = std::this_thread::get_id();
        const bool handled = dispatcher_->invoke(
            command, std::move(args_json), window_, [promise, caller](Reply reply) {
                promise->set_value({std::move(reply), std::this_thread::get_id() == caller});
            });
        EXPECT_TRUE(handled) << command;
        if (!handled) return {};
        EXPECT_EQ(future.wait_for(veltrim::testing::hang_deadline), std::future_status::ready)
            << command;
        return future.get();
    }

    Reply call(const std::string& command, std::string args_json = "{}") {
        return call_answered(command, std::move(args_json)).reply;
    }

    static Reply ok(std::string body) { return Reply{true, std::move(body)}; }
    static Reply rejected(std::string text) { return Reply{false, std::move(text)}; }

    veltrim::testing::TempDir temp_{"host"};
    RecordingWindow window_;
    std::shared_ptr<const AppState> state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace veltrim::host::testing
