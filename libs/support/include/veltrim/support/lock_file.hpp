#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "veltrim/support/file_descriptor.hpp"

namespace veltrim::support {

// An exclusive lock on one file, held for as long as this object lives. The kernel
// lets it go when the process ends, however it ends, so a lock left by a killed
// program never stands in the next one's way. Its descriptor is close-on-exec: a
// child, such as an account browser that outlives the program, never keeps it.
class LockFile {
  public:
    // Takes the lock on `path`, creating the file (0600) when it is missing and
    // refusing a symbolic link. Answers nothing when another holder has it, and an
    // error text when the file cannot be opened or locked.
    static std::expected<std::optional<LockFile>, std::string> try_lock(
        const std::filesystem::path& path);

  private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace veltrim::support
