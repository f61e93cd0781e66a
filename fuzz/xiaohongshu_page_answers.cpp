// The Xiaohongshu publication and read-back against creator pages that answer anything.

#include "page_answers.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

namespace {

using veltrim::platform_runtime::BridgeResult;

// Every page step draws its answer from the fuzzer's bytes through one PageAnswers. Each answering
// call takes the next part of the input, and it comes back as a failed step once the bytes run out
// or when the drawn number is zero.
class AnsweringPage final : public veltrim::platform_xiaohongshu::BrowserTools {
  public:
    AnsweringPage(const std::uint8_t* data, std::size_t size) : answers_(data, size) {}

    BridgeResult<nlohmann::json> navigate(const std::string&) override { return answers_.json(); }
    BridgeResult<std::string> snapshot() override { return answers_.text(); }
    // As the real tools do, a page script's own error is a failed step.
    BridgeResult<nlohmann::json> evaluate(const std::string&) override {
        auto answer = answers_.json();
        // A failed step is passed on as it is. Only an answer that parsed as JSON goes through
        // reject_page_error.
        if (!answer) return answer;
        return veltrim::platform_xiaohongshu::reject_page_error(std::move(*answer));
    }
    BridgeResult<nlohmann::json> type_text(const std::string&, const std::string&) override {
        return answers_.json();
    }
    BridgeResult<nlohmann::json> click(const std::string&) override { return answers_.json(); }
    BridgeResult<nlohmann::json> assign_files(const std::string&,
                                              const std::vector<std::string>&) override {
        return answers_.json();
    }
    BridgeResult<nlohmann::json> press_key(const std::string&) override { return answers_.json(); }
    // Pauses take nothing from the bytes and always succeed, so the remaining input is left for
    // the next page answer.
    BridgeResult<void> pause_publish() override { return answers_.pause(); }
    BridgeResult<void> pause_short() override { return answers_.pause(); }
    BridgeResult<void> pause_long() override { return answers_.pause(); }

  private:
    veltrim::fuzz::PageAnswers answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrim::platform_xiaohongshu;
    // The publication and the read-back each get a fresh page over the same bytes. Both therefore
    // meet the same answers in the same order, from the first byte on.
    AnsweringPage publishing(data, size);
    veltrim::fuzz::AcceptingMark mark;
    (void)xhs_publish(publishing, veltrim::fuzz::publish_args, mark,
                      veltrim::fuzz::read_back_guard());
    AnsweringPage reading_back(data, size);
    (void)xhs_read_back(reading_back, xhs_pages(), "春季新品", 2, veltrim::fuzz::read_back_guard());
    return 0;
}
