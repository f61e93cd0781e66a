/*
 * Starts the desktop shell: it builds the app configuration on a worker thread with a large stack,
 * sets up WebKit's inspector variables, initialises GTK, then runs the GTK loop with the main
 * window until the loop ends. It also offers the single-instance entry points, listening for later
 * launches or handing this launch's working folder and arguments to a running program. Hand-overs
 * arrive on the instance's own thread and are passed to the UI thread, where they focus the
 * window.
 */
#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "main_window.hpp"
#include "ui_thread.hpp"
#include "veltrim/shell/config.hpp"
#include "veltrim/shell/failure_report.hpp"
#include "veltrim/shell/shell.hpp"
#include "veltrim/shell/single_instance.hpp"

namespace veltrim::shell {

namespace {

// 8u << 20 is 8 MiB, the size named in the message printed when the thread cannot start.
constexpr std::size_t config_thread_stack = 8u << 20;

int report_failure(std::string_view fixed_text, std::string_view cause) {
    std::cerr << failure_line(fixed_text, cause) << std::endl;
    return startup_failure_exit_code;
}

int shell_build_failed(std::string_view cause) {
    return report_failure("栖禾掌柜桌面宿主启动失败", cause);
}

// The configuration is made on a thread of its own with a generous stack; the main
// thread only waits for it.
std::optional<AppContext> create_context(const embedded::FileTable& page_files) {
    // The worker fills in either context or failure, and the main thread reads them only after
    // pthread_join, so this stack-held job outlives the thread.
    struct Job {
        const embedded::FileTable* files;
        std::optional<AppContext> context;
        std::string failure;
    } job{&page_files, std::nullopt, {}};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, config_thread_stack);
    pthread_t thread;
    // pthread_create returns its error number rather than setting errno, which is why started goes
    // to strerror.
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto& work = *static_cast<Job*>(data);
            // Every exception is caught inside the start routine and its text kept for the report
            // printed after the join.
            try {
                work.context = generated_context(*work.files);
            } catch (const std::exception& error) {
                work.failure = error.what();
            } catch (...) {
                work.failure = "unknown error";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        report_failure("unable to create thread with 8MiB stack", std::strerror(started));
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::cerr << "configuration thread failed: " << job.failure << "\n"
                  << "生成的应用配置在创建过程中失败" << std::endl;
    }
    return std::move(job.context);
}

// WebKit's inspector is reachable only when asked for, and then only from this machine:
// whoever reaches it can drive the page, approvals included. WebKit reads these
// variables when it starts its processes, so this runs before the window exists.
void set_up_remote_debugging() {
    // Inherited values are cleared first, so only VELTRIM_REMOTE_DEBUGGING set to exactly "1"
    // opens the inspector, and then only on the loopback address.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    const char* wanted = g_getenv("VELTRIM_REMOTE_DEBUGGING");
    if (wanted != nullptr && std::string_view(wanted) == "1") {
        g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9222", TRUE);
    }
}

std::string no_display_cause() {
    // The first of the two variables with a non-empty value is the one reported, Wayland's before
    // X11's.
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* display = g_getenv(variable);
        if (display != nullptr && *display != '\0')
            return std::string("cannot open display ") + display;
    }
    return "cannot open display: neither WAYLAND_DISPLAY nor DISPLAY is set";
}

}  // namespace

std::expected<std::unique_ptr<single_instance::PrimaryInstance>, std::string> answer_later_launches(
    const std::filesystem::path& data_folder) {
    const auto names = single_instance::names_in(data_folder, app_config().identity.identifier);
    if (!names) return std::unexpected(names.error());
    // No lock is taken and no callback is given here; run_shell installs the focus callback once
    // the window exists.
    return single_instance::PrimaryInstance::listen(*names, {});
}

bool hand_over_to_running_program(const std::filesystem::path& data_folder) {
    const auto names = single_instance::names_in(data_folder, app_config().identity.identifier);
    if (!names) return false;
    const auto self = single_instance::current_process();
    return single_instance::hand_over(
        *names, single_instance::encode_payload(self.working_folder, self.arguments),
        single_instance::real_pause);
}

int run_shell(host::CommandHandler& commands, single_instance::PrimaryInstance& instance,
              const embedded::FileTable& page_files) {
    const auto context = create_context(page_files);
    if (!context) return startup_failure_exit_code;

    set_up_remote_debugging();
    if (!gtk_init_check(nullptr, nullptr)) return shell_build_failed(no_display_cause());

    MainWindow window(*context, commands);
    // A hand-over focuses the window labelled "main" while there is one; it carries
    // nothing else that this program uses.
    auto focus_target = std::make_shared<MainWindow*>(&window);
    instance.set_on_handover([focus_target](single_instance::Handover) {
        on_ui_thread([focus_target] {
            if (*focus_target != nullptr) (*focus_target)->focus();
        });
    });
    gtk_main();
    *focus_target = nullptr;
    // With the callback removed, later hand-overs queue no more tasks for this window.
    instance.set_on_handover({});
    return window.page_failed() ? page_failure_exit_code : 0;
}

}  // namespace veltrim::shell
