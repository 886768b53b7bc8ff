#include "support/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace purgix::test {

namespace {

// After this many connections Serve returns, and later connections are never accepted.
constexpr int kMaxRequests = 1000;
// Answer stops reading once the head reaches this size, even without the blank line that ends it.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

// Only three codes get their real reason phrase; any other, e.g. 500, goes out as "HTTP/1.1 500
// Status".
std::string Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed client fail with an error instead of raising
        // SIGPIPE, which would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // Zero or an error abandons the rest of the reply; Answer ignores the result.
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HttpServer::HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port is left zero so the kernel picks a free one, and getsockname reads it back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set, because Serve uses the listener at
    // once.
    thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
    // Serve checks stop_ after each 50 ms poll, so the join waits at most that long, plus one
    // Answer of up to two seconds.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string HttpServer::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HttpServer::Set(const std::string& path, Response response) {
    const std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

std::vector<std::string> HttpServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int HttpServer::Count(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    int n = 0;
    // Only the part before '?' is compared, so "/a?x=1" and "/a" both count for "/a".
    for (const std::string& r : requests_)
        if (r.substr(0, r.find('?')) == path)
            ++n;
    return n;
}

void HttpServer::Serve() {
    auto idleSince = std::chrono::steady_clock::now();
    int served = 0;
    // After a minute with no connection the loop ends too; the listener stays open, but later
    // requests are never answered.
    while (!stop_ && served < kMaxRequests &&
           std::chrono::steady_clock::now() - idleSince < std::chrono::minutes(1)) {
        pollfd p{listener_, POLLIN, 0};
        // A timeout or an error loops back, so stop_ and the idle timer are checked again.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Answer(client);
        ::close(client);
        ++served;
        idleSince = std::chrono::steady_clock::now();
    }
}

void HttpServer::Answer(int client) {
    // The request head, read with a deadline of two seconds.
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestBytes &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[2048];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
        // Anything but a plain GET (a TLS handshake, say) is closed at once.
        if (head.size() >= 4 && head.compare(0, 4, "GET ") != 0)
            return;
    }
    // For "GET /a?b HTTP/1.1", space is 3 and end is 10, so target is "/a?b".
    const std::size_t space = head.find(' ');
    const std::size_t end = head.find(' ', space + 1);
    // The read loop can end on its deadline or size cap with a head shorter than four bytes, or
    // with no second space, so both are checked again here.
    if (head.compare(0, 4, "GET ") != 0 || end == std::string::npos)
        return;
    const std::string target = head.substr(space + 1, end - space - 1);
    Response response{404, "not found", ""};
    {
        const std::lock_guard lock(mutex_);
        // Every parsed target is recorded, including the ones that answer 404.
        requests_.push_back(target);
        // The lookup drops the query, as Set's table is keyed by path alone.
        const auto known = responses_.find(target.substr(0, target.find('?')));
        if (known != responses_.end())
            response = known->second;
    }
    // Content-Length is the body's size, and Connection: close matches the close that Serve does
    // after each reply.
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " +
                        Reason(response.status) + "\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    if (!response.location.empty())
        reply += "Location: " + response.location + "\r\n";
    SendAll(client, reply + "\r\n" + response.body);
}

} // namespace purgix::test
