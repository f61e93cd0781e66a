/*
 * Finds the reference of the first snapshot line shaped like "[@ref] role ... "name"": the text
 * after the bracket must contain the role and, when a name is asked for, the line's first quoted
 * text must equal it or contain it. The two public finders differ only in the match mode they pass
 * to one shared line scanner, which uses first_quoted_text for the name.
 */
#include "veltrim/platform-runtime/snapshot_refs.hpp"

#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

namespace {

// Exact needs the first quoted text to equal the wanted name; Containing accepts it anywhere
// inside that text.
enum class NameMatch { Containing, Exact };

// Callers pass names as they appear in the page, sometimes with their quotes.
std::string_view wanted_name(std::string_view name) {
    name = support::trim_white_space(name);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    // Trimming again after the quotes come off also drops blanks inside them, so "\" Save \""
    // becomes "Save".
    return support::trim_white_space(name);
}

std::optional<std::string> find_ref(std::string_view snapshot, std::string_view role,
                                    std::string_view name, NameMatch match) {
    // A wanted name that is empty, or only quotes and blanks, skips the name test, and the first
    // line with the role wins.
    const std::string_view wanted = wanted_name(name);
    while (!snapshot.empty()) {
        const std::size_t newline = snapshot.find('\n');
        // A CR before the LF is white space, so trimming takes it off with the rest.
        const std::string_view line = support::trim_white_space(snapshot.substr(0, newline));
        // A last line with no newline empties the input, so the loop ends after this pass.
        snapshot =
            newline == std::string_view::npos ? std::string_view{} : snapshot.substr(newline + 1);

        if (!line.starts_with("[@")) continue;
        const std::size_t close = line.find(']', 2);
        if (close == std::string_view::npos) continue;
        const std::string_view rest = line.substr(close + 1);
        // The role is a plain substring test on everything after the bracket, quoted name
        // included.
        if (rest.find(role) == std::string_view::npos) continue;
        if (!wanted.empty()) {
            // Only the first quoted pair is compared; a line without a closed quote never matches
            // a wanted name.
            const auto quoted = first_quoted_text(rest);
            if (!quoted) continue;
            const bool matches = match == NameMatch::Exact
                                     ? *quoted == wanted
                                     : quoted->find(wanted) != std::string::npos;
            if (!matches) continue;
        }
        // Blanks inside the brackets are dropped: "[@ e12 ] button "Save"" gives "e12".
        return std::string(support::trim_white_space(line.substr(2, close - 2)));
    }
    return std::nullopt;
}

}  // namespace

// No escapes are recognised, and two adjacent quotes give an empty string rather than nullopt.
std::optional<std::string> first_quoted_text(std::string_view line) {
    const std::size_t open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

std::optional<std::string> find_ref_containing(std::string_view snapshot, std::string_view role,
                                               std::string_view name) {
    return find_ref(snapshot, role, name, NameMatch::Containing);
}

std::optional<std::string> find_ref_exact(std::string_view snapshot, std::string_view role,
                                          std::string_view name) {
    return find_ref(snapshot, role, name, NameMatch::Exact);
}

}  // namespace veltrim::platform_runtime
