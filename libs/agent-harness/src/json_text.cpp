/*
 * Parses JSON text through the shared support reader, answering the value or its error text.
 */
#include "veltrim/agent-harness/json_text.hpp"

#include "veltrim/support/json_reader.hpp"

namespace veltrim::agent_harness {

std::expected<nlohmann::json, std::string> read_json(std::string_view text) {
    return support::read_json_text<nlohmann::json>(text);
}

}  // namespace veltrim::agent_harness
