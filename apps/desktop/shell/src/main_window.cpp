#include "main_window.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "page_origin.hpp"
#include "resize_border.hpp"
#include "ui_thread.hpp"

namespace veltrim::shell {

namespace {

// The page's two channels (see bridge/bridge.js): "veltrim" carries command calls,
// "veltrimWindow" the shell's own window requests (moving the frameless window by its
// title bar), which never reach the host.
constexpr std::string_view invoke_channel = "veltrim";
constexpr std::string_view window_channel = "veltrimWindow";

// A page whose web process ends is loaded again; ending again while it is being loaded, or
// this soon after it is back, means it would only keep failing.
constexpr gint64 page_relaunch_interval = 60 * G_USEC_PER_SEC;

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::West:
            return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
    }
    return "default";
}

// What the owner reads when the page could not be brought back.
const char* termination_reason_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "页面进程崩溃";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "页面进程超出内存限制";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "页面进程被终止";
    }
    return "页面进程意外结束";
}

// One page call waiting for its reply. The WebKit objects it holds are only touched
// on the UI thread, and it is freed there too, whichever thread lets go of it last.
struct PendingCall {
    std::string command;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered = false;

    PendingCall(std::string name, WebKitScriptMessageReply* message_reply, JSCValue* message)
        : command(std::move(name)),
          reply(webkit_script_message_reply_ref(message_reply)),
          js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    ~PendingCall() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }

    // Settles the page's promise with {ok, body}.
    void settle(const host::Reply& answer) {
        JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
        JSCValue* ok = jsc_value_new_boolean(js, answer.ok);
        GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
        JSCValue* body = jsc_value_new_string_from_bytes(js, bytes);
        jsc_value_object_set_property(object, "ok", ok);
        jsc_value_object_set_property(object, "body", body);
        webkit_script_message_reply_return_value(reply, object);
        g_object_unref(body);
        g_bytes_unref(bytes);
        g_object_unref(ok);
        g_object_unref(object);
    }
};

host::Responder responder_for(std::unique_ptr<PendingCall> pending) {
    // A handler that drops its responder without answering (a defect) still settles
    // the call, with a rejection, rather than leaving the page waiting for ever.
    std::shared_ptr<PendingCall> call(pending.release(), [](PendingCall* abandoned) {
        on_ui_thread([abandoned] {
            if (!abandoned->answered.exchange(true)) {
                abandoned->settle(
                    {false, "Command " + abandoned->command + " ended without an answer"});
            }
            delete abandoned;
        });
    });
    return [call](host::Reply answer) {
        if (call->answered.exchange(true)) return;
        on_ui_thread([call, answer = std::move(answer)] { call->settle(answer); });
    };
}

std::string text_of(JSCValue* value) {
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A property of a message, or null when the message is no object or lacks it; released
// by the caller.
JSCValue* property_of(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name))
        return nullptr;
    return jsc_value_object_get_property(message, name);
}

// What became of a piece of a call's arguments.
enum class Piece { Taken, Refused, Malformed };

// Appends a piece of a call's arguments: a text, or a list of texts in order. Many texts of some
// kilobytes each go between the processes far faster than one of megabytes (the engine converts a
// message's values one by one), so the bridge cuts large pieces up.
Piece append_part(CallsInParts& calls, const std::string& call, JSCValue* part,
                  std::string& refusal) {
    const auto append = [&](JSCValue* value) {
        char* utf8 = jsc_value_to_string(value);
        auto taken = calls.append(call, utf8 != nullptr ? std::string_view(utf8) : "");
        g_free(utf8);
        if (!taken) refusal = std::move(taken.error());
        return taken.has_value();
    };
    if (jsc_value_is_string(part)) return append(part) ? Piece::Taken : Piece::Refused;
    if (!jsc_value_is_array(part)) return Piece::Malformed;
    JSCValue* length = jsc_value_object_get_property(part, "length");
    const gint32 count = jsc_value_to_int32(length);
    g_object_unref(length);
    for (gint32 i = 0; i < count; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(part, static_cast<guint>(i));
        const bool is_text = jsc_value_is_string(item);
        const bool taken = is_text && append(item);
        g_object_unref(item);
        if (!is_text) return Piece::Malformed;
        if (!taken) return Piece::Refused;
    }
    return Piece::Taken;
}

void reply_null(WebKitScriptMessageReply* reply, JSCValue* message) {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer files_table) {
    const auto& files = *static_cast<const embedded::FileTable*>(files_table);
    const auto key = file_key(webkit_uri_scheme_request_get_uri(request));
    auto bytes = key ? files.lookup(*key) : std::nullopt;
    const bool found = bytes.has_value();
    auto* body = new std::string(found ? std::move(*bytes) : std::string("Not Found"));
    GBytes* data = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    const std::string type =
        found ? std::string(embedded::content_type_for(*key)) : "text/plain; charset=utf-8";
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Also as a header, so that the page's own fetches see it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

MainWindow::MainWindow(const AppContext& context, host::CommandHandler& commands)
    : context_(context), commands_(commands) {
    const WindowConfig& config = context.config->window;

    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, std::string(page_scheme).c_str(), serve_page_file,
                                           const_cast<embedded::FileTable*>(context.files),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(page_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(page_scheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string own_pages = page_uri("*");
    const char* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* bridge =
        webkit_user_script_new(context.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const auto listen = [&](std::string_view channel, GCallback handler) {
        const std::string name(channel);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, name.c_str(), nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), handler,
                         this);
    };
    listen(invoke_channel, G_CALLBACK(on_invoke));
    listen(window_channel, G_CALLBACK(on_window_message));

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    view_ = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Connected ahead of the web view's own handling, so that presses and motion on the
    // resize border never reach the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(config.title).c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    GdkGeometry minimum{};
    minimum.min_width = config.min_width;
    minimum.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    set_icon();
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page_uri(config.url).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::set_icon() {
    const auto png = context_.files->lookup("/assets/veltrim.png");
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // A failed write closes the loader itself.
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* logo = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        // The sizes a desktop asks for; the logo itself is far too big to hand over whole.
        GList* icons = nullptr;
        for (const int size : {16, 24, 32, 48, 64, 256}) {
            icons = g_list_append(icons,
                                  gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR));
        }
        gtk_window_set_icon_list(window_, icons);
        g_list_free_full(icons, g_object_unref);
    }
    g_object_unref(loader);
}

gboolean MainWindow::on_invoke(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const auto refuse = [reply] {
        webkit_script_message_reply_return_error_message(reply, "invalid invoke message");
        return TRUE;
    };

    // Arguments in pieces: each piece is part of the arguments' UTF-8 JSON text, as bytes,
    // so that a large text (a video's Base64) never has to be one string in the page nor
    // in a message; the last message of the call names the command.
    std::optional<std::string> call;
    if (JSCValue* id = property_of(message, "call")) {
        if (jsc_value_is_string(id)) call = text_of(id);
        g_object_unref(id);
        if (!call) return refuse();
        if (JSCValue* part = property_of(message, "part")) {
            // Bounded by the largest call the host can accept: the first piece may announce
            // more, or a page that announced little may send more; either way the call is
            // refused and what it collected freed before it is held.
            std::string refusal;
            Piece piece = Piece::Taken;
            if (JSCValue* length = property_of(message, "length")) {
                if (jsc_value_is_number(length)) {
                    auto announced =
                        self->calls_in_parts_.announce(*call, jsc_value_to_double(length));
                    if (!announced) {
                        refusal = std::move(announced.error());
                        piece = Piece::Refused;
                    }
                }
                g_object_unref(length);
            }
            if (piece == Piece::Taken)
                piece = append_part(self->calls_in_parts_, *call, part, refusal);
            g_object_unref(part);
            if (piece == Piece::Malformed) {
                self->calls_in_parts_.cancel(*call);
                return refuse();
            }
            if (piece == Piece::Refused) {
                webkit_script_message_reply_return_error_message(reply, refusal.c_str());
                return TRUE;
            }
            reply_null(reply, message);
            return TRUE;
        }
        if (JSCValue* cancel = property_of(message, "cancel")) {
            g_object_unref(cancel);
            self->calls_in_parts_.cancel(*call);
            reply_null(reply, message);
            return TRUE;
        }
    }

    JSCValue* command = property_of(message, "cmd");
    if (command == nullptr || !jsc_value_is_string(command)) {
        if (command != nullptr) g_object_unref(command);
        return refuse();
    }
    const std::string name = text_of(command);
    g_object_unref(command);
    std::string args_text;
    if (call) {
        auto collected = self->calls_in_parts_.finish(*call);
        if (!collected) {
            // A call refused while its pieces came, completed all the same: refused as a
            // command is, and the host never sees it.
            responder_for(std::make_unique<PendingCall>(name, reply, message))(
                {false, std::move(collected.error())});
            return TRUE;
        }
        args_text = std::move(*collected);
    } else {
        // The bridge sends the arguments as the JSON text the page's object makes.
        JSCValue* args = jsc_value_object_get_property(message, "args");
        args_text = jsc_value_is_string(args) ? text_of(args) : "null";
        g_object_unref(args);
    }

    host::Responder respond = responder_for(std::make_unique<PendingCall>(name, reply, message));
    if (!self->commands_.invoke(name, std::move(args_text), *self, respond)) {
        respond({false, refused_command_text(name)});
    }
    return TRUE;
}

gboolean MainWindow::on_window_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // The page asks on mousedown; a drag starts only while that press still holds.
    if (self->window_ != nullptr && text_of(message) == "startDrag" && self->press_.down) {
        gtk_window_begin_move_drag(self->window_, static_cast<gint>(self->press_.button),
                                   static_cast<gint>(self->press_.x_root),
                                   static_cast<gint>(self->press_.y_root), self->press_.time);
        self->press_.down = false;
    }
    reply_null(reply, message);
    return TRUE;
}

std::optional<GdkWindowEdge> MainWindow::resize_edge(double x, double y) const {
    if (window_ == nullptr || !gtk_window_get_resizable(window_) ||
        gtk_window_is_maximized(window_))
        return std::nullopt;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN))
        return std::nullopt;
    // The view fills the window, so its coordinates are the window's.
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    const auto edge = resize_edge_at(x, y, width, height);
    if (!edge) return std::nullopt;
    return gdk_edge(*edge);
}

void MainWindow::show_resize_cursor(GdkWindow* surface, std::optional<GdkWindowEdge> edge) {
    if (edge) {
        if (!border_cursor_shown_) {
            GdkCursor* page = gdk_window_get_cursor(surface);
            page_cursor_ = page != nullptr ? GDK_CURSOR(g_object_ref(page)) : nullptr;
            border_cursor_shown_ = true;
        }
        GdkCursor* cursor =
            gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(*edge));
        gdk_window_set_cursor(surface, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
    } else if (border_cursor_shown_) {
        // The web view sets its cursor only when the page's cursor changes, so the one it
        // last set is put back as it was.
        gdk_window_set_cursor(surface, page_cursor_);
        g_clear_object(&page_cursor_);
        border_cursor_shown_ = false;
    }
}

gboolean MainWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const auto edge = self->resize_edge(event->x, event->y);
    self->show_resize_cursor(event->window, edge);
    return edge.has_value();
}

gboolean MainWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    auto& press = self->press_;
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        // The window has no frame of the window manager's: its own border resizes it, and
        // the window manager keeps it to its minimum size.
        if (const auto edge = self->resize_edge(event->x, event->y)) {
            press.down = false;
            gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
        press = {true, event->button, event->x_root, event->y_root, event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
        press.down = false;
    }
    return FALSE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Leaving the page (a followed link, a file dropped outside a drop zone) would
            // lose what the owner has not saved yet.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (is_page_origin(
                    webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void MainWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->window_ == nullptr || self->failure_message_ != nullptr) return;
    const bool just_back = !self->page_alive_ ||
                           (self->page_back_at_ &&
                            g_get_monotonic_time() - *self->page_back_at_ < page_relaunch_interval);
    if (just_back) {
        self->page_alive_ = false;
        self->show_page_failure(reason);
        return;
    }
    // A page without its process only shows its last frame and answers no click, not
    // even its own close button; the page gets its state from the host again as it loads.
    self->page_alive_ = false;
    webkit_web_view_load_uri(view, page_uri(self->context_.config->window.url).c_str());
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) self->calls_in_parts_.clear();
    // Committed: a new web process holds the page again.
    if (event != WEBKIT_LOAD_COMMITTED || self->page_alive_ || self->failure_message_ != nullptr)
        return;
    self->page_alive_ = true;
    self->page_back_at_ = g_get_monotonic_time();
    if (std::exchange(self->focus_when_alive_, false)) self->focus();
}

void MainWindow::show_page_failure(WebKitWebProcessTerminationReason reason) {
    page_failed_ = true;
    // The dead window goes out of sight; the message stands alone and closing it ends
    // the program.
    gtk_widget_hide(GTK_WIDGET(window_));
    failure_message_ =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                               "页面再次意外结束，栖禾掌柜将关闭");
    // The button's own label, not the toolkit's, which follows the system's language.
    gtk_dialog_add_button(GTK_DIALOG(failure_message_), "关闭", GTK_RESPONSE_CLOSE);
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(failure_message_),
        "原因：%s。已保存的内容不受影响，重新打开栖禾掌柜即可继续。",
        termination_reason_text(reason));
    gtk_window_set_title(GTK_WINDOW(failure_message_),
                         std::string(context_.config->identity.product_name).c_str());
    gtk_window_set_position(GTK_WINDOW(failure_message_), GTK_WIN_POS_CENTER);
    g_signal_connect(failure_message_, "response",
                     G_CALLBACK(+[](GtkDialog* message, gint, gpointer data) {
                         auto* self = static_cast<MainWindow*>(data);
                         self->failure_message_ = nullptr;
                         gtk_widget_destroy(GTK_WIDGET(message));
                         if (self->window_ != nullptr)
                             gtk_widget_destroy(GTK_WIDGET(self->window_));
                     }),
                     this);
    gtk_widget_show(failure_message_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    g_clear_object(&self->page_cursor_);
    gtk_main_quit();
}

namespace {

void present_now(GtkWindow* window) {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers refuse focus requests without a recent timestamp.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
    gtk_window_present_with_time(window, time);
}

}  // namespace

void MainWindow::focus() {
    if (failure_message_ != nullptr) {
        present_now(GTK_WINDOW(failure_message_));
        return;
    }
    if (window_ == nullptr) return;
    // Raising a page without its process would show a window that answers nothing.
    if (!page_alive_) {
        focus_when_alive_ = true;
        return;
    }
    present_now(window_);
}

void MainWindow::close() {
    if (window_ != nullptr) gtk_window_close(window_);
}

void MainWindow::minimize() {
    if (window_ != nullptr) gtk_window_iconify(window_);
}

bool MainWindow::is_maximized() {
    return window_ != nullptr && gtk_window_is_maximized(window_);
}

void MainWindow::maximize() {
    if (window_ != nullptr) gtk_window_maximize(window_);
}

void MainWindow::unmaximize() {
    if (window_ != nullptr) gtk_window_unmaximize(window_);
}

}  // namespace veltrim::shell
