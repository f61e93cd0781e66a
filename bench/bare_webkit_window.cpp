// The baseline of the start-up benchmark: the page's own embedded files in a WebKitGTK
// window of the program's size, and nothing else. No host, no bridge, no single
// instance, no configuration thread: the page runs as its static preview and draws
// its sample accounts at once.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "veltrim/embedded/file_table.hpp"

namespace {

// The same files, content types and origin as the program serves them.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string key = webkit_uri_scheme_request_get_path(request);
    auto bytes = veltrim::embedded::front_end_files().lookup(key);
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    const std::string type(veltrim::embedded::content_type_for(key));
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)),
                                     type.c_str());
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, "veltrim", serve, nullptr, nullptr);
    // Module scripts load from a custom scheme only when it is secure and CORS-enabled.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "veltrim");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "veltrim");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "veltrim://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
