#include "veltrim/support/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace veltrim::support {

namespace {

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::expected<std::optional<LockFile>, std::string> LockFile::try_lock(
    const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_error("cannot open", path, errno));
    LockFile lock{UniqueFd(fd)};
    // flock belongs to this open of the file: a second open, in this process or
    // another, finds it taken.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        return std::unexpected(system_error("cannot lock", path, errno));
    }
    return std::optional<LockFile>(std::move(lock));
}

}  // namespace veltrim::support
