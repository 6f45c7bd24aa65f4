// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HttpFileServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace snq::test {
namespace {

// Answers HTTP requests on the loopback address with responses stored per path. The constructor
// binds a socket and starts the accept thread, which hands each connection to a thread running
// serve(); that reads the request head, counts the path, copies its response under mutex_ and
// sends it. The destructor wakes the accept thread through a pipe, joins it, shuts the client
// sockets down and then joins their threads, in that order.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, so the loop drops what was sent and goes on.
        // MSG_NOSIGNAL turns a client that has left into an error return instead of a SIGPIPE,
        // which would end the test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

HttpFileServer::HttpFileServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then reads it back for port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0)
            ::close(listenFd_);
        // -1 is the mark of a failed start: ok() reports it, and the destructor returns early
        // because no thread was started.
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpFileServer::~HttpFileServer() {
    if (listenFd_ < 0)
        return;
    // Set before the wake byte is written, so the accept loop finds it true when poll returns.
    stopping_ = true;
    ::write(wakeFds_[1], "x", 1);
    // After this join no connection can be added, so the lists handled below are complete.
    acceptor_.join();
    std::vector<std::thread> clients;
    {
        std::lock_guard lock(mutex_);
        for (int fd : clientFds_)
            ::shutdown(fd, SHUT_RDWR); // ends endless streams and pending reads
        // The threads are taken out under the lock but joined without it: serve() locks mutex_ at
        // its end, and a join holding it would deadlock.
        clients.swap(clients_);
    }
    for (std::thread& t : clients)
        t.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string HttpFileServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpFileServer::set(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

int HttpFileServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void HttpFileServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // Listed before its thread starts, so the removal at the end of serve() finds it.
        clientFds_.push_back(fd);
        clients_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpFileServer::serve(int fd) {
    std::string request;
    char buf[2048];
    // Reads up to the blank line that ends the headers, and gives up at 64 KiB or when the client
    // closes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    // For "GET /a HTTP/1.0" the spaces are at 3 and 6, so two characters from position 4 are
    // taken: "/a".
    if (std::size_t sp = request.find(' '); sp != std::string::npos)
        path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);

    Response response;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so hits() includes requests answered with 404.
        ++hits_[path];
        if (auto it = responses_.find(path); it != responses_.end()) {
            response = it->second;
            found = true;
        }
    }
    if (!found) {
        response.status = 404;
        response.body = "not found";
    }
    std::string head = "HTTP/1.0 " + std::to_string(response.status) + " X\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.empty())
        head += "Location: " + response.location + "\r\n";
    // An endless body has no length to announce; the client reads until the connection closes.
    if (!response.endless)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (sendAll(fd, head)) {
        if (response.endless) {
            // An empty body ends the loop at once; sendAll would succeed on it forever without
            // sending anything.
            while (!stopping_ && !response.body.empty() && sendAll(fd, response.body)) {
            }
        } else {
            sendAll(fd, response.body);
        }
    }
    std::lock_guard lock(mutex_);
    // Unlisted and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has been reused.
    clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
    ::close(fd);
}

} // namespace snq::test
