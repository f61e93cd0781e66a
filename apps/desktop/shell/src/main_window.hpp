#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "calls_in_parts.hpp"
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

    // Asks for the keyboard focus, as when a second launch hands over to this one. A
    // window whose page is being reloaded takes it once the page is back; when the page
    // could not be brought back, the message saying so takes it instead.
    void focus();

    // Whether the program ended because its page kept failing (see on_web_process_terminated).
    bool page_failed() const { return page_failed_; }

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
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static void on_destroy(GtkWidget*, gpointer self);

    void set_icon();
    std::optional<GdkWindowEdge> resize_edge(double x, double y) const;
    void show_resize_cursor(GdkWindow* surface, std::optional<GdkWindowEdge> edge);
    void show_page_failure(WebKitWebProcessTerminationReason reason);

    const AppContext& context_;
    host::CommandHandler& commands_;
    GtkWindow* window_ = nullptr;  // null once the window is gone
    WebKitWebView* view_ = nullptr;
    Press press_;

    // The page's own cursor, kept while the pointer is on the resize border and the
    // border's cursor is shown in its place; restored when the pointer moves back in.
    GdkCursor* page_cursor_ = nullptr;
    bool border_cursor_shown_ = false;

    // Calls whose arguments come in pieces (see bridge/bridge.js): the text so far, by the
    // call's id, until its last message hands it to the host. A page that goes away leaves
    // its pieces behind; they are dropped when a page is loaded again.
    CallsInParts calls_in_parts_;

    // The page's web process: whether a page is there to show (false while it is being
    // loaded again), when it was last brought back, and whether a focus request waits for
    // the reloaded page.
    bool page_alive_ = true;
    std::optional<gint64> page_back_at_;  // monotonic microseconds
    bool focus_when_alive_ = false;
    GtkWidget* failure_message_ = nullptr;
    bool page_failed_ = false;
};

}  // namespace veltrim::shell
