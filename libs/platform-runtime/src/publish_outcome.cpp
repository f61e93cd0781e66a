#include "veltrim/platform-runtime/publish_outcome.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "utf8.hpp"

namespace veltrim::platform_runtime {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange unprintable_ranges[] = {
#include "unprintable_ranges.inc"
};

bool is_unprintable(char32_t c) {
    const auto it = std::upper_bound(
        std::begin(unprintable_ranges), std::end(unprintable_ranges), c,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return it != std::begin(unprintable_ranges) && c <= std::prev(it)->last;
}

}  // namespace

PublishOutcome needs_user_outcome(const std::vector<std::string>& evidence, std::string message) {
    PublishOutcome outcome{evidence, std::nullopt, std::nullopt,
                           PublishStatus::needs_user(std::move(message))};
    outcome.evidence.emplace_back("failed");
    return outcome;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = detail::decode_at(text, i);
        if (!decoded) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        const char32_t c = decoded->code_point;
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_unprintable(c)) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.append(text.substr(i, decoded->length));
                }
        }
        i += decoded->length;
    }
    out += '"';
    return out;
}

std::string fmt_publish_status(const PublishStatus& status) {
    switch (status.kind()) {
        case PublishStatus::Kind::Prepared: return "Prepared";
        case PublishStatus::Kind::SubmittedUnverified: return "SubmittedUnverified";
        case PublishStatus::Kind::Verified: return "Verified";
        case PublishStatus::Kind::NeedsUser: break;
    }
    return "NeedsUser(" + debug_quote(status.message()) + ")";
}

PublisherOutput to_publisher_output(const PublishOutcome& outcome) {
    if (outcome.status.kind() == PublishStatus::Kind::Verified) {
        return {"verified", outcome.work_id};
    }
    return {"pending", std::nullopt};
}

}  // namespace veltrim::platform_runtime
