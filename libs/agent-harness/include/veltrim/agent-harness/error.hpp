#pragma once

#include <string>

namespace veltrim::sqlite_pool {
struct SqlError;
}

namespace veltrim::agent_harness {

// The error of every run ledger, executor and platform-automation operation.
struct HarnessError {
    enum class Kind {
        Storage,
        InvalidRequest,
        ToolDenied,
        ApprovalDigestMismatch,
        NotFound,
        Conflict
    };
    Kind kind;
    std::string text;  // for ApprovalDigestMismatch: the intent id
    // Set by a platform publish flow when it failed after the platform had already
    // taken the submission: the work may exist, so the caller must read it back
    // rather than submit again. Travels unchanged through the publisher and executor.
    bool after_submit = false;

    static HarnessError storage(std::string text) {
        return {Kind::Storage, std::move(text), false};
    }
    static HarnessError invalid_request(std::string text) {
        return {Kind::InvalidRequest, std::move(text), false};
    }
    static HarnessError tool_denied(std::string text) {
        return {Kind::ToolDenied, std::move(text), false};
    }
    static HarnessError approval_digest_mismatch(std::string intent_id) {
        return {Kind::ApprovalDigestMismatch, std::move(intent_id), false};
    }
    static HarnessError not_found(std::string text) {
        return {Kind::NotFound, std::move(text), false};
    }
    static HarnessError conflict(std::string text) {
        return {Kind::Conflict, std::move(text), false};
    }

    std::string display() const;
    bool operator==(const HarnessError&) const = default;
};

// Any failure of the SQL access layer becomes Storage with the layer's own text.
HarnessError storage_error(const sqlite_pool::SqlError& error);

}  // namespace veltrim::agent_harness
