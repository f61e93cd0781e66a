#pragma once

#include <functional>
#include <optional>
#include <string>

#include "veltrim/platform-runtime/publish_types.hpp"

namespace veltrim::testing {

// A submit mark for flow tests: counts the marks asked for, tells the test when one
// is asked (to place it among the page's operations) and refuses with `refusal`
// when that is set.
class RecordingSubmitMark final : public platform_runtime::SubmitMark {
  public:
    std::optional<std::string> refusal;
    std::function<void()> on_mark;
    int marks = 0;

    std::expected<void, std::string> mark_submitted() override {
        ++marks;
        if (on_mark) on_mark();
        if (refusal) return std::unexpected(*refusal);
        return {};
    }
};

}  // namespace veltrim::testing
