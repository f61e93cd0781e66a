#pragma once

// The arguments of page calls that arrive in parts (see bridge/bridge.js), collected per
// call until the call's last message names its command. A call is bounded by the largest
// call the host can accept (host::largest_call_in_parts): once its announced length or the
// text it collected would pass that, what it collected is freed and the call is refused,
// then and at every later message of it, so no call ever holds more room than that,
// whatever length the page announced.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltrim::shell {

class CallsInParts {
  public:
    // The length the page announces for the call's whole text, in bytes: room is made for it
    // at once, since growing a text of a hundred megabytes step by step copies it over and
    // over. Answers the refusal when the length passes the largest call.
    std::expected<void, std::string> announce(const std::string& call, double length);

    // Appends a piece of the call's text; answers the refusal once the call passes the largest
    // call, and for every piece of a call refused before.
    std::expected<void, std::string> append(const std::string& call, std::string_view piece);

    // The call's whole text, as its last message takes it over; the refusal of a refused call.
    // A call that sent no part has the empty text.
    std::expected<std::string, std::string> finish(const std::string& call);

    // Forgets the call, refused or not.
    void cancel(const std::string& call);
    // Forgets every call (the page was loaded anew).
    void clear();

    // The room the calls' texts hold on the heap, in bytes.
    std::size_t held_bytes() const;

  private:
    struct Collected {
        std::string text;
        bool refused = false;
    };
    std::expected<void, std::string> refuse(Collected& collected);

    std::unordered_map<std::string, Collected> calls_;
};

}  // namespace veltrim::shell
