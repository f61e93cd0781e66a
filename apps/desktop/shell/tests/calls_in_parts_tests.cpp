// Calls whose arguments come in parts, bounded by the largest call the host can accept.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calls_in_parts.hpp"
#include "veltrim/host/command_interface.hpp"

using veltrim::shell::CallsInParts;

namespace {

constexpr std::size_t kLargest = veltrim::host::largest_call_in_parts;
const std::string kRefused = "call arguments longer than 139816308 bytes are refused";
const std::unexpected<std::string> refused(kRefused);
const std::expected<void, std::string> kTaken;

// Sends `total` bytes in pieces of 4 MiB (the bridge's pieces are smaller still); answers the
// first refusal, with how much was taken before it.
std::pair<std::size_t, std::expected<void, std::string>> send(CallsInParts& calls,
                                                              const std::string& call,
                                                              std::size_t total) {
    const std::string piece(4 << 20, 'A');
    std::size_t sent = 0;
    while (sent < total) {
        const std::size_t size = std::min(piece.size(), total - sent);
        auto taken = calls.append(call, std::string_view(piece).substr(0, size));
        if (!taken) return {sent, taken};
        sent += size;
    }
    return {sent, {}};
}

}  // namespace

TEST(CallsInParts, TakesACallUpToTheLargestTheHostAccepts) {
    CallsInParts calls;
    EXPECT_EQ(calls.announce("a", 5), kTaken);
    EXPECT_EQ(calls.append("a", "{\"n\":"), kTaken);
    EXPECT_EQ(calls.append("a", "1}"), kTaken);
    EXPECT_EQ(calls.finish("a"), "{\"n\":1}");
    // A call whose last message comes without parts has the empty text, as before.
    EXPECT_EQ(calls.finish("never"), "");

    // Exactly the largest call is taken whole, in the room it announced.
    EXPECT_EQ(calls.announce("b", static_cast<double>(kLargest)), kTaken);
    EXPECT_EQ(send(calls, "b", kLargest).second, kTaken);
    EXPECT_EQ(calls.held_bytes(), kLargest);
    EXPECT_EQ(calls.finish("b")->size(), kLargest);
    EXPECT_EQ(calls.held_bytes(), 0u);
}

TEST(CallsInParts, ACallPastTheLargestIsRefusedAndWhatItCollectedFreed) {
    struct Case {
        std::string label;
        double announced;
    };
    // However little the page announces, or however it lies, the bytes decide.
    for (const Case& c : std::vector<Case>{{"a negative length", -1},
                                           {"a small length", 10},
                                           {"no number", std::nan("")},
                                           {"the largest exactly", double(kLargest)}}) {
        CallsInParts calls;
        ASSERT_EQ(calls.announce("c", c.announced), kTaken) << c.label;
        const auto [taken, refusal] = send(calls, "c", kLargest + 1);
        EXPECT_EQ(refusal, refused) << c.label;
        EXPECT_EQ(taken, kLargest / (4 << 20) * (4 << 20)) << c.label;
        EXPECT_EQ(calls.held_bytes(), 0u) << c.label;
        // Later pieces of it are refused and kept nowhere; its end answers the refusal.
        EXPECT_EQ(calls.append("c", "AAAA"), refused) << c.label;
        EXPECT_EQ(calls.held_bytes(), 0u) << c.label;
        EXPECT_EQ(calls.finish("c"), std::unexpected(kRefused)) << c.label;
        // The call is forgotten then: its id may start anew.
        EXPECT_EQ(calls.append("c", "{}"), kTaken) << c.label;
        EXPECT_EQ(calls.finish("c"), "{}") << c.label;
    }

    // A length past the largest is refused before anything is taken or room made.
    CallsInParts calls;
    EXPECT_EQ(calls.announce("d", static_cast<double>(kLargest) + 1), refused);
    EXPECT_EQ(calls.announce("e", 1e300), refused);
    EXPECT_EQ(calls.append("d", "{"), refused);
    EXPECT_EQ(calls.held_bytes(), 0u);
    // A cancelled call is forgotten, refused or not; others go on.
    EXPECT_EQ(calls.append("f", "{}"), kTaken);
    calls.cancel("d");
    calls.cancel("e");
    EXPECT_EQ(calls.finish("d"), "");
    EXPECT_EQ(calls.finish("f"), "{}");
}
