/*
 * Turns a HarnessError into one readable line by putting the name of its kind before its text, and
 * turns any failure of the SQL layer into Storage carrying that layer's text.
 */
#include "veltrim/agent-harness/error.hpp"

#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::agent_harness {

std::string HarnessError::display() const {
    switch (kind) {
        case Kind::Storage:
            return "storage failure: " + text;
        case Kind::InvalidRequest:
            return "invalid request: " + text;
        case Kind::ToolDenied:
            return "tool denied: " + text;
        case Kind::ApprovalDigestMismatch:
            return "approval digest mismatch for intent " + text;
        case Kind::NotFound:
            return "not found: " + text;
        case Kind::Conflict:
            return "conflict: " + text;
    }
    // Reached only when kind holds a value that is none of the six enumerators; the bare text is
    // shown then.
    return text;
}

HarnessError storage_error(const sqlite_pool::SqlError& error) {
    return HarnessError::storage(error.text());
}

}  // namespace veltrim::agent_harness
