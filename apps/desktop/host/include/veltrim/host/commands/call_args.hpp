#pragma once

// Reading a page call's arguments: the text is checked whole by the scanner
// (json_scanner.hpp), each argument found in it in place (json_walker.hpp), read
// by the record readers (record_readers.hpp) and refused with the argument texts
// (argument_texts.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/media-store/records.hpp"

namespace veltrim::host {

// The page arguments of one call. A failure answers the whole rejection text:
// "invalid args `{key}` for command `{command}`: {reason}"; arguments that are no
// JSON at all give every key the reader's reason ("arguments are not valid JSON:
// ... at line 1 column 40"). The text is checked whole at once and each argument
// read from it in place when asked for, building nothing else: the text must
// outlive these arguments. A list whose elements would add more than 1 MiB to
// its text in memory (some twenty thousand of them) is refused as too large to hold.
class CallArgs {
  public:
    CallArgs(std::string command, std::string_view args_json);

    const std::string& command() const { return command_; }

    std::expected<std::string, std::string> text(std::string_view key) const;
    // The same text, refused unread when it is longer than `longest` bytes.
    std::expected<std::string, std::string> text(std::string_view key, std::size_t longest) const;
    // The same text without a copy where it has no escapes, valid as long as
    // these arguments: an imported file's Base64 text is far too large to copy.
    std::expected<std::string_view, std::string> text_view(std::string_view key) const;
    // A whole number from 0 to 4294967295 (-0 included).
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
    // An object {"id", "accountId", "format", "title", "body", "script",
    // "scheduledTime", "assets"} or an array of those eight in that order; each
    // asset {"id", "kind"} or ["id", "kind"].
    std::expected<media_store::ContentEdit, std::string> content_edit(std::string_view key) const;
    // An object {"contentId", "title", "detail", "status"} or an array of those four.
    std::expected<media_store::TaskCreate, std::string> task_create(std::string_view key) const;

    // The value of the member named `key` (the last one of a repeated key) as
    // written in the text; nothing when it is missing or the text is no JSON.
    std::optional<std::string_view> json_text(std::string_view key) const;

  private:
    template <class Read>
    auto read(std::string_view key, Read reader) const -> decltype(reader(std::string_view()));

    std::string command_;
    std::string_view object_;                   // the arguments as written, when they are an object
    std::optional<std::string> refusal_;        // why the text is no JSON
    mutable std::list<std::string> unescaped_;  // texts read by text_view that had escapes
};

}  // namespace veltrim::host
