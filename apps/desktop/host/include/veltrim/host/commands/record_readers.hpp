#pragma once

// Reading one argument as written in a call's accepted text into what a command
// takes: a text, a whole number, a list of texts, or one of the page's records.
// A failure answers the reason only; the call puts it into its rejection.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/host/commands/json_walker.hpp"
#include "veltrim/media-store/records.hpp"

namespace veltrim::host {

std::expected<std::string, std::string> read_text(Written value);
std::expected<std::optional<std::string>, std::string> read_optional_text(Written value);
// A whole number from 0 to 4294967295 (-0 included).
std::expected<std::uint32_t, std::string> read_u32(Written value);
// A list is refused as too large to hold when its elements would add more than
// 1 MiB to its text in memory.
std::expected<std::vector<std::string>, std::string> read_text_list(Written value);

// A record is an object whose members are taken in the byte order of their keys
// (other keys skipped, a repeated one refused, the first missing required field in
// declaration order named), or an array of exactly its fields in declaration order.
std::expected<media_store::ContentAsset, std::string> read_content_asset(Written value);
std::expected<std::vector<media_store::ContentAsset>, std::string> read_content_assets(
    Written value);
std::expected<media_store::ContentEdit, std::string> read_content_edit(Written value);
std::expected<media_store::TaskCreate, std::string> read_task_create(Written value);

}  // namespace veltrim::host
