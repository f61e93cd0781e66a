#include "calls_in_parts.hpp"

#include <algorithm>

#include "veltrim/host/command_interface.hpp"

namespace veltrim::shell {

namespace {

constexpr std::size_t kLargest = host::largest_call_in_parts;

// Gives the text room for `room` bytes, exactly: a text's own reserve may take twice its old
// room instead, past the largest call.
void make_room(std::string& text, std::size_t room) {
    if (room <= text.capacity()) return;
    std::string grown;
    grown.reserve(room);
    grown.append(text);
    text = std::move(grown);
}

}  // namespace

std::expected<void, std::string> CallsInParts::refuse(Collected& collected) {
    // Its room goes at once: a page that goes on sending is refused piece by piece.
    std::string().swap(collected.text);
    collected.refused = true;
    return std::unexpected(host::oversized_call_refusal());
}

std::expected<void, std::string> CallsInParts::announce(const std::string& call, double length) {
    Collected& collected = calls_[call];
    if (collected.refused) return std::unexpected(host::oversized_call_refusal());
    if (!(length > 0)) return {};  // nothing to make room for (NaN included)
    if (length > static_cast<double>(kLargest)) return refuse(collected);
    make_room(collected.text, static_cast<std::size_t>(length));
    return {};
}

std::expected<void, std::string> CallsInParts::append(const std::string& call,
                                                      std::string_view piece) {
    Collected& collected = calls_[call];
    if (collected.refused) return std::unexpected(host::oversized_call_refusal());
    std::string& text = collected.text;
    if (piece.size() > kLargest - text.size()) return refuse(collected);
    // Grown by doubling as a text would, but never past the largest call: a call that
    // announced too little must not take more room than one that announced the most.
    if (text.size() + piece.size() > text.capacity()) {
        make_room(text,
                  std::min(kLargest, std::max(2 * text.capacity(), text.size() + piece.size())));
    }
    text.append(piece);
    return {};
}

std::expected<std::string, std::string> CallsInParts::finish(const std::string& call) {
    const auto found = calls_.find(call);
    if (found == calls_.end()) return std::string();
    Collected collected = std::move(found->second);
    calls_.erase(found);
    if (collected.refused) return std::unexpected(host::oversized_call_refusal());
    return std::move(collected.text);
}

void CallsInParts::cancel(const std::string& call) {
    calls_.erase(call);
}

void CallsInParts::clear() {
    calls_.clear();
}

std::size_t CallsInParts::held_bytes() const {
    // A text's room within its own object (a short text) is no room of the heap.
    const std::size_t inside = std::string().capacity();
    std::size_t held = 0;
    for (const auto& [call, collected] : calls_) {
        if (collected.text.capacity() > inside) held += collected.text.capacity();
    }
    return held;
}

}  // namespace veltrim::shell
