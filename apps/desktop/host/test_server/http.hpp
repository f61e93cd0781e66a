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
};

struct Limits {
    std::size_t max_head = 16 * 1024;
    // An imported video may be 100 MiB, which the page sends as Base64.
    std::size_t max_body = 192 * 1024 * 1024;
};

// The status to answer a request that cannot be served; 0 when the peer went away
// or fell silent and the connection is simply closed.
using RequestError = int;

std::expected<Request, RequestError> read_request(int fd, const Limits& limits);

// Writes the whole response and asks the peer to close.
void write_response(int fd, int status, std::string_view content_type, std::string_view body);

std::string_view status_text(int status);

}  // namespace veltrim::test_server
