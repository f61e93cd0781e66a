#pragma once

// Just enough HTTP/1.1 for a loopback test server: one request per connection,
// bodies framed by Content-Length only, every size bounded.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace veltrim::test_server {

struct Request {
    std::string method;
    std::string target;  // as sent, query included
    std::string body;
    // A call in parts (the header "X-Veltrim-Call: parts") whose body passed its bound: the
    // body was read and dropped, so that the peer can read the answer.
    bool oversized_parts = false;
};

struct Limits {
    std::size_t max_head = 16 * 1024;
    // Large calls of small elements are the host's to refuse (they are no calls in parts).
    std::size_t max_body = 192 * 1024 * 1024;
    // A call in parts, bounded as the window bounds one.
    std::size_t max_parts_body = max_body;
};

// The status to answer a request that cannot be served; 0 when the peer went away
// or fell silent and the connection is simply closed.
using RequestError = int;

std::expected<Request, RequestError> read_request(int fd, const Limits& limits);

// Writes the whole response and asks the peer to close.
void write_response(int fd, int status, std::string_view content_type, std::string_view body);

std::string_view status_text(int status);

}  // namespace veltrim::test_server
