// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers of the update check: a local update service (HttpFileServer) with descriptions
// of a version, an address where nothing listens, and one that accepts and never answers.
#pragma once

#include "support/HttpFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace snq::test {

// The description of `version` with addresses on the given server.
inline std::string versionDescription(const std::string& version,
                                      const std::string& download = "https://sonquill.org/get",
                                      const std::string& notes = "What is new") {
    return R"({"version": ")" + version + R"(", "notes": ")" + notes + R"(", "download": ")" +
           download + R"(", "page": "https://sonquill.org/"})";
}

// A loopback socket bound to a free port. Listening, it accepts connections in the kernel and
// never answers them; not listening, connections to it are refused.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            (!listening || ::listen(fd_, 4) == 0))
            port_ = ntohs(addr.sin_port);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool ok() const { return port_ != 0; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace snq::test
