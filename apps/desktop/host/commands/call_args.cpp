/*
 * Holds one command's JSON argument text and answers typed reads of its named members. The
 * constructor validates the whole text once and either records the failure or keeps the span of
 * the top-level object. Each accessor then finds its member's text, runs a reader on it, and wraps
 * any failure with the key and the command name through invalid_args. A text that is valid JSON
 * but not an object makes every key read as missing.
 */
#include "veltrim/host/commands/call_args.hpp"

#include "veltrim/host/commands/argument_texts.hpp"
#include "veltrim/host/commands/json_scanner.hpp"
#include "veltrim/host/commands/json_walker.hpp"
#include "veltrim/host/commands/record_readers.hpp"

namespace veltrim::host {

using media_store::ContentEdit;
using media_store::TaskCreate;

CallArgs::CallArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
    // Checked whole once; every argument is then found and read in the text itself,
    // and nothing of the arguments is built that the command does not ask for.
    JsonScanner reader(args_json);
    // On failure object_ stays empty and refusal_ holds the scanner's reason with its line and
    // column, which every later read reports.
    if (!reader.check()) {
        refusal_ = reader.failure();
        return;
    }
    const std::size_t start =
        accepted::skip_blanks(args_json, args_json.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    // Only a top-level object keeps a span, and it runs to the last non-blank character; any other
    // value leaves object_ empty.
    if (args_json[start] == '{') {
        object_ = args_json.substr(start, args_json.find_last_not_of(" \t\r\n") + 1 - start);
    }
}

std::optional<std::string_view> CallArgs::json_text(std::string_view key) const {
    if (refusal_ || object_.empty()) return std::nullopt;
    return accepted::last_member(object_, key);
}

template <class Read>
auto CallArgs::read(std::string_view key, Read reader) const
    -> decltype(reader(std::string_view())) {
    const auto rejection = [&](std::string_view reason) {
        return std::unexpected(invalid_args(key, command_, reason));
    };
    // Failures come in a fixed order: not JSON, then a missing key, then the reader's own reason;
    // a missing mode on set_account_mode ends in "command set_account_mode missing required key
    // mode".
    if (refusal_) return rejection(not_json(*refusal_));
    const std::optional<std::string_view> written = json_text(key);
    if (!written) return rejection(missing_key(command_, key));
    auto read = reader(*written);
    if (!read) return rejection(read.error());
    return read;
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const {
    return read(key, read_text);
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key,
                                                       std::size_t longest) const {
    return read(key, [longest](Written value) -> std::expected<std::string, std::string> {
        if (value.starts_with('"')) {
            // Its length is told without building it: a megabyte-long name is not read.
            const std::size_t length = accepted::string_start(value, 0).length;
            if (length > longest) {
                return std::unexpected(invalid_length(
                    length, "a string of at most " + std::to_string(longest) + " bytes"));
            }
        }
        // Non-string values skip the length check and get their type error from read_text.
        return read_text(value);
    });
}

std::expected<std::string_view, std::string> CallArgs::text_view(std::string_view key) const {
    // A string without escapes is its own text between the quotes.
    if (const auto written = json_text(key);
        written && written->starts_with('"') && written->find('\\') == std::string_view::npos) {
        // Strips both quotes, so "abc" yields abc as a view into the argument text itself.
        return written->substr(1, written->size() - 2);
    }
    auto text = read(key, read_text);
    if (!text) return std::unexpected(std::move(text.error()));
    // Escaped strings are decoded by read_text, which also reports a refusal or a missing key when
    // json_text gave nothing; the decoded copy is kept in unescaped_ and the view points at it.
    return unescaped_.emplace_back(std::move(*text));
}

std::expected<std::uint32_t, std::string> CallArgs::u32(std::string_view key) const {
    return read(key, read_u32);
}

std::expected<std::vector<std::string>, std::string> CallArgs::text_list(
    std::string_view key) const {
    return read(key, read_text_list);
}

std::expected<ContentEdit, std::string> CallArgs::content_edit(std::string_view key) const {
    return read(key, read_content_edit);
}

std::expected<TaskCreate, std::string> CallArgs::task_create(std::string_view key) const {
    return read(key, read_task_create);
}

}  // namespace veltrim::host
