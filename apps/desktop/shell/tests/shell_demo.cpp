// Test-only: the window layer with a fake host, serving the test page. Every
// report of the page and every window command is written to standard output, one
// line each, for the display tests to read.

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "veltrim/shell/shell.hpp"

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
    FakeCommands commands;
    return veltrim::shell::run_shell(commands, veltrim::embedded::shell_test_page_files());
}
