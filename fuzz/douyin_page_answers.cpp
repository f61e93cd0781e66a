// The Douyin publication and read-back against creator pages that answer anything.

#include "page_answers.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"

namespace {

using veltrim::platform_runtime::BridgeResult;

// Answers every browser call from the fuzz input, in the order the Douyin flow makes its calls, so
// the flow meets arbitrary page results, including errors if PageAnswers yields them.
class AnsweringPage final : public veltrim::platform_douyin::BrowserTools {
  public:
    AnsweringPage(const std::uint8_t* data, std::size_t size) : answers_(data, size) {}

    BridgeResult<nlohmann::json> navigate(const std::string&) override { return answers_.json(); }
    BridgeResult<std::string> snapshot() override { return answers_.text(); }
    BridgeResult<nlohmann::json> evaluate(const std::string&) override { return answers_.json(); }
    BridgeResult<nlohmann::json> type_text(const std::string&, const std::string&) override {
        return answers_.json();
    }
    BridgeResult<nlohmann::json> click(const std::string&) override { return answers_.json(); }
    BridgeResult<nlohmann::json> assign_files(const std::string&,
                                              const std::vector<std::string>&) override {
        return answers_.json();
    }
    BridgeResult<nlohmann::json> fill_caption(const std::string&) override {
        return answers_.json();
    }
    // The answer may carry text or none, which covers a listed card whose work id cannot be
    // resolved.
    BridgeResult<std::optional<std::string>> resolve_work_id(
        const veltrim::platform_douyin::ListedCard&, const std::string&) override {
        return answers_.maybe_text();
    }
    // Both pauses are answered the same way from the input.
    BridgeResult<void> pause_short() override { return answers_.pause(); }
    BridgeResult<void> pause_long() override { return answers_.pause(); }

  private:
    veltrim::fuzz::PageAnswers answers_;
};

}  // namespace

// Results are discarded, so the run fails only through a crash, an abort or a sanitizer report
// inside publishing or read-back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrim::platform_douyin;
    AnsweringPage publishing(data, size);
    veltrim::fuzz::AcceptingMark mark;
    (void)dy_publish(publishing, veltrim::fuzz::publish_args, mark,
                     veltrim::fuzz::read_back_guard());
    // A second page built from the same bytes makes read-back start from the first answer rather
    // than where publishing stopped.
    AnsweringPage reading_back(data, size);
    (void)dy_read_back(reading_back, dy_pages(), "春季新品", 1, veltrim::fuzz::read_back_guard());
    return 0;
}
