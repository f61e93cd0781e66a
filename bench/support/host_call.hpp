#pragma once

// A call through the host's dispatcher exactly as the window hands it over (the
// arguments text taken over, the answer awaited), for the benchmarks of the host.

#include <future>
#include <string>

#include "veltrim/host/commands/dispatcher.hpp"

namespace veltrim::bench {

// The window commands' window; no benchmark calls them.
class NoWindow final : public host::WindowHandle {
  public:
    void close() override {}
    void minimize() override {}
    bool is_maximized() override { return false; }
    void maximize() override {}
    void unmaximize() override {}
};

inline host::Reply call(host::CommandDispatcher& dispatcher, const std::string& command,
                        std::string args_json) {
    NoWindow window;
    std::promise<host::Reply> answered;
    auto reply = answered.get_future();
    dispatcher.invoke(command, std::move(args_json), window,
                      [&](host::Reply r) { answered.set_value(std::move(r)); });
    return reply.get();
}

}  // namespace veltrim::bench
