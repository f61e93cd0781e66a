#pragma once

// The one seam between the window layer and the host: the shell hands every page
// call to a CommandHandler and gets exactly one Reply back. Nothing else of the host
// is visible to the shell, and nothing of the shell to the host.

#include <cstddef>
#include <functional>
#include <string>

namespace veltrim::host {

// The largest file the page can import: the asset import's video limit, the larger of
// its two (the import checks that the two numbers agree).
inline constexpr std::size_t largest_import_bytes = 104'857'600;

// The longest file name an import takes, in bytes of its text.
inline constexpr std::size_t longest_import_name_bytes = 1024;

// The longest arguments text of a call in parts the host can accept: save_asset's
// {"name":<name>,"bytesBase64":"<Base64>"}, with the longest name written with each of its
// bytes as an escape (six characters at most) and the Base64 of the largest import. The
// window layer refuses a call that announces more or sends more before the host sees it.
inline constexpr std::size_t largest_call_in_parts =
    std::char_traits<char>::length(R"({"name":)") + 2 + 6 * longest_import_name_bytes +
    std::char_traits<char>::length(R"(,"bytesBase64":")") + (largest_import_bytes + 2) / 3 * 4 +
    std::char_traits<char>::length(R"("})");

// How a call larger than that is refused.
inline std::string oversized_call_refusal() {
    return "call arguments longer than " + std::to_string(largest_call_in_parts) +
           " bytes are refused";
}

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
