/*
 * Maps the Platform enum to its stored name and to that name as a JSON string, and reads such a
 * JSON string back. Any value other than Douyin is named xiaohongshu. Parsing needs the quotes, so
 * "\"douyin\"" gives Douyin but a bare douyin gives nullopt.
 */
#include "veltrim/media-store/records.hpp"

#include "veltrim/support/json_reader.hpp"

namespace veltrim::media_store {

std::string_view platform_name(Platform platform) {
    return platform == Platform::Douyin ? "douyin" : "xiaohongshu";
}

std::string platform_json_text(Platform platform) {
    std::string text = "\"";
    text.append(platform_name(platform)).push_back('"');
    return text;
}

std::optional<Platform> parse_platform(std::string_view json_text) {
    const auto value = support::read_json_text(json_text);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& name = value->get_ref<const std::string&>();
    if (name == "xiaohongshu") return Platform::Xiaohongshu;
    if (name == "douyin") return Platform::Douyin;
    return std::nullopt;
}

}  // namespace veltrim::media_store
