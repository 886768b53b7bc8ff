// A small HTTP server on 127.0.0.1 for tests of the program's web requests: it answers GET
// requests from a table of paths, counts them, and stops by itself when destroyed, after a bounded
// number of requests, or after a minute without one.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace purgix::test {

class HttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string location; // a redirect's target, when given
    };

    HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // "http://127.0.0.1:PORT".
    std::string Base() const;
    // What a path (without the query) answers; unknown paths answer 404.
    void Set(const std::string& path, Response response);
    // The request targets received so far (path and query), in order.
    std::vector<std::string> Requests() const;
    // How many requests named `path` (the query left out).
    int Count(const std::string& path) const;

private:
    void Serve();
    void Answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Response> responses_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace purgix::test
