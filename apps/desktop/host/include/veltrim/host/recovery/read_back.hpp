#pragma once

// Asking a platform whether a submitted work can now be seen on the account's works
// page, for resuming a publication whose outcome was not confirmed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veltrim/host/publish/publish_flow.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"

namespace veltrim::host {

using platform_runtime::ReadBackGuard;

// What a read-back saw. Only a published work with a matching title is verified.
struct ReadBackReport {
    std::string evidence;  // for the owner, and the execution's error or receipt
    std::optional<std::string> work_id;
    std::optional<std::string> work_url;
    std::optional<std::string> status;  // "published" on a verified report
    bool verified = false;

    bool operator==(const ReadBackReport&) const = default;
};

class ReadBackAdapter {
  public:
    virtual ~ReadBackAdapter() = default;

    // Looks for the published work of this account and content, taking only a work the
    // guard decides is this one's, and only with its id. Blocking, possibly for tens of
    // seconds; safe to call from several threads at once. The caller holds the
    // account's lock, since a browser read-back drives the account's profile.
    virtual std::expected<ReadBackReport, PublishError> read_back_work(
        std::string_view account_id, std::string_view title, std::string_view version_digest,
        const ReadBackGuard& guard) const = 0;
};

// The note a read-back answers where it does no browser work: whether the runtime
// check at start-up passed, or its failure text.
std::string read_back_note(const std::optional<std::string>& runtime_failure);

// Reads Douyin works back through the account's browser; answers every other
// account the note. It never answers an error: a failed page step becomes an
// unverified report saying which step failed and why. The version digest is not
// consulted: the works page shows no digest.
class BridgeReadBack final : public ReadBackAdapter {
  public:
    // `douyin` reads a Douyin account's works (the real one is douyin_read_back of
    // platform_entries.hpp; tests pass one on a scripted page).
    BridgeReadBack(std::filesystem::path data_dir, std::filesystem::path python,
                   std::filesystem::path bridge_script, std::string note, PlatformReadBack douyin);

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& python() const { return python_; }
    const std::filesystem::path& bridge_script() const { return bridge_script_; }
    const std::string& note() const { return note_; }

    std::expected<ReadBackReport, PublishError> read_back_work(
        std::string_view account_id, std::string_view title, std::string_view version_digest,
        const ReadBackGuard& guard) const override;

  private:
    ReadBackReport read_back_work_body(std::string_view account_id, std::string_view title,
                                       const ReadBackGuard& guard) const;
    ReadBackReport douyin_read_back_body(const PublisherConfig& config, std::string_view title,
                                         const ReadBackGuard& guard) const;

    std::filesystem::path data_dir_;
    std::filesystem::path python_;
    std::filesystem::path bridge_script_;
    std::string note_;
    PlatformReadBack douyin_;
};

}  // namespace veltrim::host
