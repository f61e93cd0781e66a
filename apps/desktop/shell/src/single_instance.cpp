#include "veltrim/shell/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/fnv1a.hpp"

namespace veltrim::shell::single_instance {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using support::UniqueFd;

namespace {

// A hand-over is a command line; anything bigger than this is not one.
constexpr std::uint32_t max_payload = 16u << 20;

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

std::string system_error(std::string_view what, std::string_view name, int error) {
    return std::string(what) + " " + std::string(name) + ": " + std::strerror(error);
}

// An address in the abstract namespace: a NUL byte, then the name, and exactly as long
// as that (the bytes after the name would be part of it).
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t size = 0;
};

std::optional<AbstractAddress> abstract_address(std::string_view name) {
    AbstractAddress out;
    out.address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof out.address.sun_path) return std::nullopt;
    std::memcpy(out.address.sun_path + 1, name.data(), name.size());
    out.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return out;
}

// How an address is shown in an error text, as the kernel's listings show it.
std::string shown(std::string_view name) {
    std::string text(1, '@');
    text.append(name);
    return text;
}

// Both ends talk only to a process of the same user: an abstract socket has no
// permissions of its own, so any user may connect to one or take a free name.
bool peer_is_same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads exactly `size` bytes before the deadline; gives up early when `stop` becomes readable.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline, int stop) {
    while (size > 0) {
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return false;
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t little_endian(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

enum class Look { connected, absent, busy };

// One look for the running instance, never waiting. A listener whose queue is full
// answers at once that it is busy (a Unix socket's connect never goes on in the
// background, so there is nothing to poll for): the caller looks again while its
// time lasts. A listener of another user counts as nobody there.
std::pair<Look, UniqueFd> look_for(const AbstractAddress& address) {
    UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (fd.get() < 0) return {Look::absent, UniqueFd{}};
    const auto* where = reinterpret_cast<const sockaddr*>(&address.address);
    if (::connect(fd.get(), where, address.size) != 0)
        return {errno == EAGAIN ? Look::busy : Look::absent, UniqueFd{}};
    if (!peer_is_same_user(fd.get())) return {Look::absent, UniqueFd{}};
    return {Look::connected, std::move(fd)};
}

}  // namespace

std::string encode_frame(std::uint32_t tag, std::string_view payload) {
    std::string frame;
    for (const std::uint32_t value : {tag, static_cast<std::uint32_t>(payload.size())}) {
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    frame += payload;
    return frame;
}

std::string encode_payload(std::string_view working_folder,
                           const std::vector<std::string>& arguments) {
    std::string payload(working_folder);
    for (const auto& argument : arguments) {
        payload.push_back('\0');
        payload += argument;
    }
    return payload;
}

std::optional<Handover> decode_payload(std::uint32_t tag, std::string_view payload) {
    std::vector<std::string_view> pieces;
    if (tag == handover_tag) {
        pieces = split(payload, '\0');
    } else if (tag == pipe_handover_tag) {
        pieces = split(payload.substr(0, payload.find('\0')), '|');
    } else {
        return std::nullopt;
    }
    Handover handover{lossy_utf8(pieces.front()), {}};
    for (auto piece = std::next(pieces.begin()); piece != pieces.end(); ++piece) {
        handover.arguments.push_back(lossy_utf8(*piece));
    }
    return handover;
}

Handover current_process() {
    Handover self;
    std::error_code ignored;
    self.working_folder = fs::current_path(ignored).string();
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        self.arguments.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return self;
}

std::expected<Names, std::string> names_in(const fs::path& folder, std::string_view identifier) {
    const std::string base(identifier);
    // The folder itself, not its path: a bind mount or a link reaches the same
    // device and inode. The lock file held open inside keeps the folder's inode in
    // the kernel's cache, so file systems that make inode numbers up (FAT, some
    // network and FUSE mounts) answer every launch the same one meanwhile.
    struct stat folder_status{};
    if (::stat(folder.c_str(), &folder_status) != 0)
        return std::unexpected(system_error("cannot look at", folder.string(), errno));
    return Names{
        .lock = folder / (base + "-sim"),
        .address = base + "-sic." + support::hex16(folder_status.st_dev) + "." +
                   support::hex16(folder_status.st_ino),
        .old_socket = folder / (base + "-sic"),
    };
}

void real_pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::expected<std::unique_ptr<PrimaryInstance>, std::string> PrimaryInstance::claim(
    const Names& names, OnHandover on_handover, const Pause& pause) {
    auto lock = support::LockFile::try_lock(names.lock);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) return nullptr;
    auto primary = listen(names, std::move(on_handover), pause);
    if (primary) (*primary)->lock_ = std::move(*lock);
    return primary;
}

std::expected<std::unique_ptr<PrimaryInstance>, std::string> PrimaryInstance::listen(
    const Names& names, OnHandover on_handover, const Pause& pause) {
    const auto address = abstract_address(names.address);
    if (!address) return std::unexpected("cannot name the socket " + shown(names.address));
    // Holding the lock means no instance of ours serves from the folder; an earlier
    // version's socket file there is only in the way.
    ::unlink(names.old_socket.c_str());

    UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (listener.get() < 0)
        return std::unexpected(system_error("cannot listen on", shown(names.address), errno));
    // An abstract name goes with the last descriptor of its socket, as the lock goes
    // with its file: a holder that has just ended may keep the name a moment longer
    // than the lock. One that stays taken is another process's.
    bool bound = false;
    const auto* where = reinterpret_cast<const sockaddr*>(&address->address);
    for (int attempt = 0; attempt < find_tries; ++attempt) {
        if (::bind(listener.get(), where, address->size) == 0) {
            bound = true;
            break;
        }
        if (errno != EADDRINUSE)
            return std::unexpected(system_error("cannot listen on", shown(names.address), errno));
        pause(find_interval);
    }
    if (bound && ::listen(listener.get(), 16) != 0)
        return std::unexpected(system_error("cannot listen on", shown(names.address), errno));
    if (!bound) listener.reset();

    std::array<int, 2> stop{};
    if (::pipe2(stop.data(), O_CLOEXEC) != 0)
        return std::unexpected(system_error("cannot create pipe for", shown(names.address), errno));
    return std::unique_ptr<PrimaryInstance>(new PrimaryInstance(
        std::nullopt, listener.release(), stop[0], stop[1], std::move(on_handover)));
}

PrimaryInstance::PrimaryInstance(std::optional<support::LockFile> lock, int listen_fd,
                                 int stop_read, int stop_write, OnHandover on_handover)
    : lock_(std::move(lock)),
      listen_fd_(listen_fd),
      stop_read_(stop_read),
      stop_write_(stop_write),
      on_handover_(std::move(on_handover)),
      thread_([this] { serve(); }) {}

PrimaryInstance::~PrimaryInstance() {
    ::close(stop_write_);  // wakes the thread wherever it waits
    thread_.join();
    for (int fd : {stop_read_, listen_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

void PrimaryInstance::set_on_handover(OnHandover on_handover) {
    std::lock_guard lock(mutex_);
    on_handover_ = std::move(on_handover);
}

void PrimaryInstance::serve() {
    for (;;) {
        std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Without a name of its own (listen_fd_ -1, which poll skips) the thread only
        // waits to be stopped.
        if (fds[1].revents != 0) return;
        UniqueFd connection{::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)};
        if (connection.get() < 0 || !peer_is_same_user(connection.get())) continue;

        const auto deadline = Clock::now() + send_timeout;
        std::array<char, 8> header{};
        if (!read_exact(connection.get(), header.data(), header.size(), deadline, stop_read_))
            continue;
        const std::uint32_t size = little_endian(header.data() + 4);
        if (size > max_payload) continue;
        std::string payload(size, '\0');
        if (!read_exact(connection.get(), payload.data(), payload.size(), deadline, stop_read_))
            continue;
        if (auto handover = decode_payload(little_endian(header.data()), payload)) {
            std::lock_guard lock(mutex_);
            if (on_handover_) on_handover_(std::move(*handover));
        }
    }
}

bool hand_over(const Names& names, std::string_view payload, const Pause& pause) {
    const auto address = abstract_address(names.address);
    if (!address || payload.size() > max_payload) return false;
    // One deadline for the whole hand-over, whatever holds the address: a stopped
    // holder or another user's process that leaves its queue full would otherwise
    // keep the owner's launch waiting as long as it likes. The time taken is what the
    // clock shows, or what was paused if more (a recording pacer does not sleep).
    const auto start = Clock::now();
    Clock::duration paused{};
    const auto time_left = [&] {
        return send_timeout - std::max<Clock::duration>(Clock::now() - start, paused);
    };
    UniqueFd connection;
    // Nobody at the address gives up after `find_tries` looks; a busy listener is
    // looked at again until the deadline, since a healthy holder may answer late.
    for (int misses = 0;;) {
        auto [look, fd] = look_for(*address);
        if (look == Look::connected) {
            connection = std::move(fd);
            break;
        }
        if (look == Look::absent) ++misses;
        pause(find_interval);
        paused += find_interval;
        if (misses == find_tries || time_left() <= Clock::duration::zero()) return false;
    }
    const auto deadline = Clock::now() + std::max(time_left(), Clock::duration::zero());
    return !support::write_all(connection.get(), encode_frame(handover_tag, payload), deadline);
}

}  // namespace veltrim::shell::single_instance
