/*
 * Builds addresses under the page's scheme and host, and maps an address back to its path by
 * parsing it with GLib, accepting only that scheme and host with no port or user part.
 */
#include "page_origin.hpp"

#include <glib.h>

namespace veltrim::shell {

std::string page_uri(std::string_view start_page) {
    return std::string(page_scheme) + "://" + std::string(page_host) + "/" +
           std::string(start_page);
}

std::optional<std::string> file_key(std::string_view uri) {
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> key;
    const char* host = g_uri_get_host(parsed);
    if (g_uri_get_scheme(parsed) == page_scheme && host != nullptr && host == page_host &&
        g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr) {
        const std::string path = g_uri_get_path(parsed);
        key = path.empty() ? "/" : path;
    }
    g_uri_unref(parsed);
    return key;
}

bool is_page_origin(std::string_view uri) {
    return file_key(uri).has_value();
}

}  // namespace veltrim::shell
