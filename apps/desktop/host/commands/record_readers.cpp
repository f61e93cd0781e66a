#include "veltrim/host/commands/record_readers.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

#include "veltrim/host/commands/argument_texts.hpp"
#include "veltrim/host/commands/json_scanner.hpp"

namespace veltrim::host {

using media_store::ContentAsset;
using media_store::ContentEdit;
using media_store::TaskCreate;

namespace {

// A call's memory stays bounded by its text whatever its shape. A list read from
// the arguments takes its texts and, per element, far more than the few bytes an
// element is written in: a list of one-letter texts takes ten times its text, and
// the store and the answer hold it several times over again. So the elements'
// own cost may add at most 1 MiB to the list's text, some twenty thousand
// elements, far more than any content's assets or any plan's scope.
constexpr std::size_t kHeldBeyondText = 1 << 20;

bool holdable(std::size_t held, Written list) {
    return held <= list.size() + kHeldBeyondText;
}

// What a std::string of up to `length` bytes takes: the object itself and, past
// its inline buffer, a heap block with the terminating NUL and the allocator's header.
std::size_t string_bytes(std::size_t length) {
    return sizeof(std::string) + (length < 16 ? 0 : length + 1 + 16);
}

// One field of a record read from an object or an array: its key, whether it may
// be left out, and how its value is read into the record.
struct Field {
    std::string_view key;
    bool required;
    std::function<std::expected<void, std::string>(Written)> read;
};

template <class T, class Reader>
auto into(T& target, Reader reader) {
    return [&target, reader](Written value) -> std::expected<void, std::string> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        target = std::move(*read);
        return {};
    };
}

// A record is an object whose members are taken in the byte order of their keys
// (other keys skipped, a repeated one refused, the first missing required field in
// declaration order named), or an array of exactly its fields in declaration order.
std::expected<void, std::string> read_record(Written value, std::string_view name,
                                             std::span<const Field> fields) {
    if (value.front() == '{') {
        // Only members that are fields are kept, and of each field at most the
        // two that make it repeated: an object of a million other keys holds nothing.
        struct Member {
            std::string_view key;
            std::size_t field;
            Written value;
        };
        std::vector<Member> members;
        std::vector<int> occurrences(fields.size(), 0);
        accepted::for_each_member(value, [&](Written key, Written member) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!accepted::key_is(key, fields[i].key)) continue;
                if (occurrences[i]++ < 2) members.push_back({fields[i].key, i, member});
                break;
            }
            return true;
        });
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });

        std::vector<bool> seen(fields.size(), false);
        for (const Member& member : members) {
            if (seen[member.field])
                return std::unexpected("duplicate field `" + std::string(member.key) + "`");
            seen[member.field] = true;
            if (auto read = fields[member.field].read(member.value); !read) return read;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i])
                return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
        }
        return {};
    }
    if (value.front() == '[') {
        std::size_t length = 0;
        std::optional<std::string> failure;
        accepted::for_each_element(value, [&](Written item) {
            if (length < fields.size()) {
                if (auto read = fields[length].read(item); !read) {
                    failure = std::move(read.error());
                    return false;
                }
            }
            ++length;
            return true;
        });
        if (failure) return std::unexpected(std::move(*failure));
        if (length < fields.size()) {
            return std::unexpected(invalid_length(length, "struct " + std::string(name) + " with " +
                                                              std::to_string(fields.size()) +
                                                              " elements"));
        }
        if (length > fields.size())
            return std::unexpected(invalid_length(length, "fewer elements in array"));
        return {};
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

}  // namespace

std::expected<std::string, std::string> read_text(Written value) {
    if (value.front() != '"') return std::unexpected(invalid_type(value, "a string"));
    return JsonScanner::string_value(value);
}

std::expected<std::optional<std::string>, std::string> read_optional_text(Written value) {
    if (value == "null") return std::nullopt;
    return read_text(value);
}

std::expected<std::uint32_t, std::string> read_u32(Written value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value.front() != '-' && (value.front() < '0' || value.front() > '9')) {
        return std::unexpected(invalid_type(value, "u32"));
    }
    const JsonValue number = *JsonScanner(value).read();
    if (number.is_number_unsigned() && number.get<std::uint64_t>() <= kMax) {
        return static_cast<std::uint32_t>(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        // Every whole number from 0 up reads as unsigned, so a signed zero was written -0.
        if (number.get<std::int64_t>() == 0) return 0u;
    }
    if (number.is_number_integer() || number.is_number_unsigned()) {
        // Negative, or a whole number beyond the range.
        return std::unexpected("invalid value: " + describe_found(number) + ", expected u32");
    }
    return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::vector<std::string>, std::string> read_text_list(Written value) {
    if (value.front() != '[') return std::unexpected(invalid_type(value, "a sequence"));
    // Counted and checked before anything is built, so that a list too large to
    // hold is refused without being held first.
    std::size_t count = 0, held = 0;
    std::optional<std::string> failure;
    accepted::for_each_element(value, [&](Written item) {
        if (item.front() != '"') {
            failure = invalid_type(item, "a string");
            return false;
        }
        ++count;
        held += string_bytes(item.size() - 2);
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!holdable(held, value)) return std::unexpected(too_large(count));
    std::vector<std::string> items;
    items.reserve(count);
    accepted::for_each_element(value, [&](Written item) {
        items.push_back(JsonScanner::string_value(item));
        return true;
    });
    return items;
}

std::expected<ContentAsset, std::string> read_content_asset(Written value) {
    ContentAsset asset;
    const Field fields[] = {
        {"id", true, into(asset.id, read_text)},
        {"kind", true, into(asset.kind, read_text)},
    };
    if (auto read = read_record(value, "ContentAsset", fields); !read)
        return std::unexpected(std::move(read.error()));
    return asset;
}

std::expected<std::vector<ContentAsset>, std::string> read_content_assets(Written value) {
    if (value.front() != '[') return std::unexpected(invalid_type(value, "a sequence"));
    std::size_t count = 0, held = 0;
    accepted::for_each_element(value, [&](Written item) {
        ++count;
        // Its two texts together are no longer than the item as written.
        held += sizeof(ContentAsset) + (item.size() < 16 ? 0 : item.size() + 2 * (1 + 16));
        return true;
    });
    if (!holdable(held, value)) return std::unexpected(too_large(count));
    std::vector<ContentAsset> assets;
    assets.reserve(count);
    std::optional<std::string> failure;
    accepted::for_each_element(value, [&](Written item) {
        auto asset = read_content_asset(item);
        if (!asset) {
            failure = std::move(asset.error());
            return false;
        }
        assets.push_back(std::move(*asset));
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return assets;
}

std::expected<ContentEdit, std::string> read_content_edit(Written value) {
    ContentEdit edit;
    const Field fields[] = {
        {"id", false, into(edit.id, read_optional_text)},
        {"accountId", true, into(edit.account_id, read_text)},
        {"format", true, into(edit.format, read_text)},
        {"title", true, into(edit.title, read_text)},
        {"body", true, into(edit.body, read_text)},
        {"script", true, into(edit.script, read_text)},
        {"scheduledTime", true, into(edit.scheduled_time, read_text)},
        {"assets", true, into(edit.assets, read_content_assets)},
    };
    if (auto read = read_record(value, "ContentEdit", fields); !read)
        return std::unexpected(std::move(read.error()));
    return edit;
}

std::expected<TaskCreate, std::string> read_task_create(Written value) {
    TaskCreate task;
    const Field fields[] = {
        {"contentId", true, into(task.content_id, read_text)},
        {"title", true, into(task.title, read_text)},
        {"detail", true, into(task.detail, read_text)},
        {"status", true, into(task.status, read_text)},
    };
    if (auto read = read_record(value, "TaskCreate", fields); !read)
        return std::unexpected(std::move(read.error()));
    return task;
}

}  // namespace veltrim::host
