// Test-only: the window layer with a fake host, serving the test page. Every
// report of the page and every window command is written to standard output, one
// line each, for the display tests to read.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "veltrim/shell/config.hpp"
#include "veltrim/shell/failure_report.hpp"
#include "veltrim/shell/shell.hpp"
#include "veltrim/shell/single_instance.hpp"

namespace veltrim::embedded {
const FileTable& shell_test_page_files();
}

namespace {

using veltrim::host::Reply;
using veltrim::host::Responder;
using veltrim::host::WindowHandle;

void say(const std::string& line) {
    static std::mutex output;
    std::lock_guard lock(output);
    std::cout << line << std::endl;
}

class FakeCommands final : public veltrim::host::CommandHandler {
  public:
    bool invoke(const std::string& command, std::string args_json, WindowHandle& window,
                Responder respond) override {
        if (command == "echo") {
            respond({true, args_json});
        } else if (command == "echo_from_worker") {
            std::thread([respond, args_json] { respond({true, args_json}); }).detach();
        } else if (command == "fail") {
            respond({false, "失败：\"原因\""});
        } else if (command == "drop") {
            // answers nothing
        } else if (command == "report") {
            say("report " + args_json);
            respond({true, "null"});
        } else if (command.starts_with("window_")) {
            const bool maximized = window.is_maximized();
            say(command + " maximized=" + (maximized ? "true" : "false"));
            if (command == "window_close") {
                window.close();
            } else if (command == "window_minimize") {
                window.minimize();
            } else if (command == "window_maximize") {
                maximized ? window.unmaximize() : window.maximize();
            } else {
                return false;
            }
            respond({true, "null"});
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

int main() {
    // Without a host the demo takes its folder's lock itself: the folder XDG_DATA_HOME
    // names stands for the program's data folder.
    namespace si = veltrim::shell::single_instance;
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path folder = data != nullptr ? data : ".";
    const auto names = si::names_in(folder, veltrim::shell::app_config().identity.identifier);
    auto instance = names ? si::PrimaryInstance::claim(*names, {}) : std::unexpected(names.error());
    if (!instance) {
        std::cerr << veltrim::shell::failure_line("栖禾掌柜桌面宿主启动失败", instance.error())
                  << std::endl;
        return 101;
    }
    if (*instance == nullptr) return veltrim::shell::hand_over_to_running_program(folder) ? 0 : 101;

    FakeCommands commands;
    return veltrim::shell::run_shell(commands, **instance,
                                     veltrim::embedded::shell_test_page_files());
}
