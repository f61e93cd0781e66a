#pragma once

// The one seam between the window layer and the host: the shell hands every page
// call to a CommandHandler and gets exactly one Reply back. Nothing else of the host
// is visible to the shell, and nothing of the shell to the host.

#include <functional>
#include <string>

namespace veltrim::host {

// The window a window command acts on. The shell implements it over its real
// window; tests and the loopback test server use a recording fake.
class WindowHandle {
  public:
    virtual ~WindowHandle() = default;
    virtual void close() = 0;
    virtual void minimize() = 0;
    virtual bool is_maximized() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
};

// ok: `body` is the answer's compact JSON text. Not ok: `body` is the rejection text.
struct Reply {
    bool ok = false;
    std::string body;

    bool operator==(const Reply&) const = default;
};

// Called exactly once per handled call, on whatever thread finished the command;
// the shell marshals it back to its UI thread.
using Responder = std::function<void(Reply)>;

class CommandHandler {
  public:
    virtual ~CommandHandler() = default;

    // Runs or schedules the named command with its JSON arguments text. Answers false,
    // without calling `respond`, when the name is not a command; the caller then
    // rejects the call with "Command {name} not found". The arguments text is taken
    // over, not copied: an imported video arrives in it as 140 MB of Base64.
    virtual bool invoke(const std::string& command, std::string args_json, WindowHandle& window,
                        Responder respond) = 0;
};

}  // namespace veltrim::host
