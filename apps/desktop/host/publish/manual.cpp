// The owner's two ways of stopping a publication's automatic course by hand.

#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host {

std::expected<void, PublishError> deny_publish(const PublishFlow& flow,
                                               std::string_view execution_id,
                                               std::string_view reason) {
    auto execution = flow.store().get_execution(execution_id);
    if (!execution) return std::unexpected(PublishError::store(execution.error().display()));
    auto approval_id = missing_approval_error(execution->approval_id, execution_id);
    if (!approval_id) return std::unexpected(approval_id.error());

    // The decision goes first: only a still pending approval can be denied, and
    // then nothing has been written when it cannot.
    const std::string why(reason);
    if (auto decided = flow.ledger().decide_approval(*approval_id, false, "店主", why); !decided) {
        return std::unexpected(PublishError::harness(decided.error()));
    }
    auto updated =
        flow.store().update_execution(execution_id, "failed", {"requested", "denied"}, why);
    if (!updated) return std::unexpected(PublishError::store(updated.error().display()));
    return {};
}

std::expected<std::string, PublishError> takeover_execution(const PublishFlow& flow,
                                                            std::string_view execution_id,
                                                            std::string_view by) {
    auto execution = flow.store().mark_execution_takeover(execution_id, by);
    if (!execution) return std::unexpected(PublishError::store(execution.error().display()));
    return media_store::execution_to_response(*execution);
}

}  // namespace veltrim::host
