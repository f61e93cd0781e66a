// A page call's arguments text: every reader of the dispatcher on every key a
// command reads, and the reader's verdict against nlohmann's strict parser.

#include "veltrim/host/commands/call_args.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "veltrim/host/commands/json_scanner.hpp"
#include "veltrim/support/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const veltrim::host::CallArgs args("cmd", text);
    for (const std::string_view key :
         {"accountId", "quantityLimit", "contentScope", "edit", "task", "k", ""}) {
        (void)args.text(key);
        (void)args.text_view(key);
        (void)args.u32(key);
        (void)args.text_list(key);
        (void)args.content_edit(key);
        (void)args.task_create(key);
        (void)args.json_text(key);
    }
    // Within the depth limit and without a NUL (where the library stops reading)
    // both readers take the same texts for JSON.
    const bool ours = veltrim::host::parse_json_keeping_duplicates(text).has_value();
    if (!veltrim::support::json_text_refusal(text) && ours != nlohmann::ordered_json::accept(text))
        std::abort();
    return 0;
}
