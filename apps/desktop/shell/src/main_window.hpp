#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "veltrim/host/command_interface.hpp"
#include "veltrim/shell/config.hpp"

namespace veltrim::shell {

// The one window, labelled "main": a frameless GTK window holding the web view
// that shows the page from the embedded files and carries its calls to the host.
class MainWindow final : public host::WindowHandle {
  public:
    MainWindow(const AppContext& context, host::CommandHandler& commands);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Asks for the keyboard focus, as when a second launch hands over to this one.
    void focus();

    void close() override;
    void minimize() override;
    bool is_maximized() override;
    void maximize() override;
    void unmaximize() override;

  private:
    struct Press {
        bool down = false;
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_window_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static void on_destroy(GtkWidget*, gpointer self);

    void set_icon();

    const AppContext& context_;
    host::CommandHandler& commands_;
    GtkWindow* window_ = nullptr;  // null once the window is gone
    Press press_;
};

}  // namespace veltrim::shell
