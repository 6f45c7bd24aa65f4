// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture: a tiny HTTP/1.0 server on a free 127.0.0.1 port answering each path with a
// canned response (a status, a type, a body, a redirect, or an endless byte stream). Serves
// each connection on a thread of its own; everything is ended when it is destroyed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace snq::test {

class HttpFileServer {
  public:
    struct Response {
        int status = 200;
        std::string contentType = "text/plain";
        std::string body;
        std::string location; // sent as Location (use with a 3xx status)
        bool endless = false; // repeat `body` until the client leaves

        static Response ok(std::string type, std::string body) {
            Response r;
            r.contentType = std::move(type);
            r.body = std::move(body);
            return r;
        }
        static Response redirect(std::string location, int status = 302) {
            Response r;
            r.status = status;
            r.location = std::move(location);
            return r;
        }
        static Response endlessStream(std::string type, std::string chunk) {
            Response r = ok(std::move(type), std::move(chunk));
            r.endless = true;
            return r;
        }
    };

    HttpFileServer();
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    int port() const { return port_; }
    std::string url(std::string_view path) const;

    void set(const std::string& path, Response response);
    // How many requests asked for `path`.
    int hits(const std::string& path) const;

  private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_; // guards responses_, hits_, clients_, clientFds_
    std::map<std::string, Response> responses_;
    std::map<std::string, int> hits_;
    std::vector<std::thread> clients_;
    std::vector<int> clientFds_;
    std::thread acceptor_;
};

} // namespace snq::test
