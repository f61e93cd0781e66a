/*
 * Reads one HTTP/1.1 request from a connected socket and writes one response back. read_request
 * gathers bytes until the blank line ends the head, then parses the request line and header lines.
 * It then reads exactly Content-Length body bytes. Each malformed or oversized case becomes an
 * HTTP status, or 0 when the peer vanished. The anonymous helpers do the raw recv/send loops and
 * the header text checks. write_response frames a body with its length, takes the reason phrase
 * from status_text and asks the peer to close.
 */
#include "http.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace veltrim::test_server {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Appends what the peer sends next; false when it closed, failed or timed out.
bool receive_more(int fd, std::string& buffer, std::size_t at_most) {
    char chunk[64 * 1024];
    // at_most caps the read, so a body read never takes more than the bytes still wanted.
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, at_most), 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// std::ranges::equal also requires equal lengths. The unsigned char casts keep tolower defined for
// bytes above 127.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Only spaces and tabs are stripped from both ends, the whitespace allowed around a header value.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<std::size_t> parse_length(std::string_view text) {
    // Digits only, so "+5", " 5" or "-1" give nullopt before from_chars sees them.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for size_t, such as thirty nines, makes from_chars report out of range and
    // yields nullopt.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads and drops `length` bytes; false when the peer closed, failed or timed out first.
bool drop_body(int fd, std::size_t length) {
    char chunk[64 * 1024];
    while (length > 0) {
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, length), 0);
        if (got <= 0) return false;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// False when the peer is gone; nobody is left to tell then.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE that would end
        // the process.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        // send may take only part of the data, so the loop resends the rest.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

std::expected<Request, RequestError> read_request(int fd, const Limits& limits) {
    std::string buffer;
    std::size_t head_end;
    while ((head_end = buffer.find(kHeadEnd)) == std::string::npos) {
        // Checked before every read: once max_head bytes are held without the terminator, the
        // answer is 431.
        if (buffer.size() >= limits.max_head) return std::unexpected(431);
        // The limit passed lets one read bring the buffer close to twice max_head, which is why
        // the terminator's end is checked again after the loop.
        if (!receive_more(fd, buffer, limits.max_head)) return std::unexpected(0);
    }
    // The blank line was found, but the head including it runs past max_head, so it still counts
    // as too large.
    if (head_end + kHeadEnd.size() > limits.max_head) return std::unexpected(431);

    const std::string_view head(buffer.data(), head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t first_space = request_line.find(' ');
    // If there is no first space, the search starts at 0, but the request is refused below in any
    // case.
    const std::size_t second_space =
        request_line.find(' ', first_space == std::string_view::npos ? 0 : first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
        !request_line.substr(second_space + 1).starts_with("HTTP/1.")) {
        return std::unexpected(400);
    }
    Request request{
        .method = std::string(request_line.substr(0, first_space)),
        .target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1)),
        .body = {},
    };
    // A target not starting with '/', such as "*" or a full URL, is refused.
    if (request.method.empty() || request.target.empty() || request.target.front() != '/')
        return std::unexpected(400);

    std::optional<std::size_t> content_length;
    bool in_parts = false;
    // Header lines begin after the request line's CRLF. A head made of the request line alone has
    // no headers.
    std::string_view headers =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        const std::size_t colon = line.find(':');
        // A line without a colon, or with an empty name (colon at 0), is malformed.
        if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // Any Transfer-Encoding header is refused with 501, since bodies are framed only by
        // Content-Length.
        if (equals_ignoring_case(name, "Transfer-Encoding")) return std::unexpected(501);
        // The last X-Veltrim-Call header decides, and only the trimmed value "parts" counts.
        if (equals_ignoring_case(name, "X-Veltrim-Call")) in_parts = value == "parts";
        if (equals_ignoring_case(name, "Content-Length")) {
            const auto length = parse_length(value);
            // Repeated Content-Length headers must agree: "10" twice passes, "10" then "12" gives
            // 400.
            if (!length || (content_length && *content_length != *length))
                return std::unexpected(400);
            content_length = length;
        }
    }

    // One request per connection: anything after the body is not read.
    const std::size_t wanted = content_length.value_or(0);
    // With a parts header, a body over max_parts_body yields a Request flagged oversized_parts
    // with an empty body, not an error.
    if (in_parts && wanted > limits.max_parts_body) {
        // Refused with an answer the peer can read, so the body is read first, never held.
        const std::size_t had = buffer.size() - (head_end + kHeadEnd.size());
        // had can exceed wanted when extra bytes followed the body; nothing is dropped then.
        if (had < wanted && !drop_body(fd, wanted - had)) return std::unexpected(0);
        request.oversized_parts = true;
        return request;
    }
    // An ordinary body over max_body is refused with 413 before any of it is read.
    if (wanted > limits.max_body) return std::unexpected(413);
    // substr takes at most wanted bytes of what came with the head and ignores anything beyond
    // them.
    request.body = buffer.substr(head_end + kHeadEnd.size(), wanted);
    // One reservation up front keeps the read loop from reallocating as the body grows.
    if (request.body.size() < wanted) request.body.reserve(wanted);
    while (request.body.size() < wanted) {
        if (!receive_more(fd, request.body, wanted - request.body.size()))
            return std::unexpected(0);
    }
    return request;
}

void write_response(int fd, int status, std::string_view content_type, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(status_text(status)) +
                       "\r\nContent-Type: " + std::string(content_type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    // The body is sent only after the whole head went out, and a failure is ignored since the
    // connection is closed afterwards anyway.
    if (send_all(fd, head)) send_all(fd, body);
}

// Any status not listed here, such as 500, gets the generic phrase "Error".
std::string_view status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace veltrim::test_server
