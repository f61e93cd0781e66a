#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace veltrim::shell {

// Runs `task` on the UI thread: at once when called there, otherwise on the event
// loop's next turn. Never on the calling worker, even when no loop is running.
inline void on_ui_thread(std::function<void()> task) {
    GMainContext* ui = g_main_context_default();
    if (g_main_context_is_owner(ui)) {
        task();
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, ui);
    g_source_unref(source);
}

}  // namespace veltrim::shell
