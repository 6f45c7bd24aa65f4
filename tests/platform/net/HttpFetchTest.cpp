// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net/HttpFetch.h"
#include "platform/core/UniqueFd.h"
#include "fixtures/HttpFileServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using snq::HttpFetch;
using snq::UniqueFd;
using R = snq::test::HttpFileServer::Response;
using Outcome = HttpFetch::Outcome;

namespace {

// A port on 127.0.0.1 that takes connections (the kernel's backlog) and never answers.
struct SilentPort {
    // Opened by the member initializer, so the socket exists before the constructor body binds it,
    // and it is held for as long as the struct lives.
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // Stays 0 unless bind, listen and getsockname all succeed, so the test can take 0 as the sign
    // that the setup failed.
    int port = 0;
    SilentPort() {
        // Zero-filled, so sin_port is 0 and the kernel picks a free port, which getsockname then
        // writes back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), size) == 0 &&
            ::listen(fd.get(), 4) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
};

} // namespace

TEST(HttpFetchTest, OutcomesOfOneGet) {
    snq::test::HttpFileServer server;
    SilentPort silent;
    ASSERT_TRUE(server.ok());
    ASSERT_NE(silent.port, 0);
    server.set("/list", R::ok("audio/x-scpls; charset=utf-8", "[playlist]\n"));
    // The chain is /hop1, /hop2, /list. With maxRedirects at 1 the step to /hop2 is taken and the
    // answer of /hop2 is not followed, so that case expects status 302, not the 301 of /hop1, and
    // /hop2 as the effective address.
    server.set("/hop1", R::redirect(server.url("/hop2"), 301));
    server.set("/hop2", R::redirect(server.url("/list")));
    server.set("/to-file", R::redirect("file:///etc/passwd"));
    server.set("/endless", R::endlessStream("audio/mpeg", std::string(1000, 'x')));
    // 5000 bytes against a limit of 4096, so the announced length alone is enough to refuse the
    // body.
    server.set("/big", R::ok("text/plain", std::string(5000, 'x')));
    // Already set before the fetch begins, so the cancelled case needs no second thread. The
    // options hold its address, so it has to outlive the loop below.
    const std::atomic<bool> cancelled{true};

    struct Case {
        const char* name;
        std::string address;
        HttpFetch::Options options;
        Outcome outcome;
        long status; // -1: any
        std::string body;
        std::string effectiveAddress; // "" for the address asked for
        std::string error;            // a part of the text; "" for no text
    };
    HttpFetch::Options plain;
    plain.maxBytes = 4096;
    plain.timeout = std::chrono::seconds(5);
    // Works on a copy of plain, so a case changes its own setting and leaves the other cases
    // alone.
    auto with = [&](auto change) {
        HttpFetch::Options o = plain;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"a body", server.url("/list"), plain, Outcome::Ok, 200, "[playlist]\n", "", ""},
        {"two redirects", server.url("/hop1"), plain, Outcome::Ok, 200, "[playlist]\n",
         server.url("/list"), ""},
        {"one redirect too many", server.url("/hop1"), with([](auto& o) { o.maxRedirects = 1; }),
         Outcome::TooManyRedirects, 302, "", server.url("/hop2"), "redirects"},
        {"a redirect off the web", server.url("/to-file"), plain, Outcome::Refused, 302, "",
         "file:///etc/passwd", "file"},
        {"https only", server.url("/list"), with([](auto& o) { o.protocols = "https"; }),
         Outcome::Refused, 0, "", "", "http"},
        {"a body past the limit", server.url("/endless"), plain, Outcome::TooLarge, 200, "", "",
         "larger than 4096 bytes"},
        {"an announced length past the limit", server.url("/big"),
         with([](auto& o) { o.refuseAnnouncedSize = true; }), Outcome::TooLarge, 200, "", "",
         "larger than 4096 bytes"},
        {"not found", server.url("/none"), plain, Outcome::HttpError, 404, "", "", "404"},
        {"not found, told", server.url("/none"), with([](auto& o) { o.failOnHttpError = false; }),
         Outcome::Ok, 404, "not found", "", ""},
        {"no answer", "http://127.0.0.1:" + std::to_string(silent.port) + "/",
         with([](auto& o) { o.timeout = std::chrono::milliseconds(300); }), Outcome::TimedOut, 0,
         "", "", "timed out"},
        {"cancelled", server.url("/endless"), with([&](auto& o) { o.cancel = &cancelled; }),
         Outcome::Cancelled, -1, "", "", "abort"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const HttpFetch::Result r = HttpFetch(c.options).get(c.address);
        // Three seconds is below the general timeout of five, so a case that ended just by running
        // into that timeout fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.error;
        // The cancelled case gives -1, because its test leaves open whether an HTTP status was
        // received before the flag took effect.
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.name;
        }
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.effectiveAddress, c.effectiveAddress.empty() ? c.address : c.effectiveAddress)
            << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(r.error, "") << c.name;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        }
    }
    EXPECT_EQ(HttpFetch(plain).get(server.url("/list")).contentType,
              "audio/x-scpls; charset=utf-8");
}

// A watcher that returns false ends the transfer as Stopped. Unlike the TooLarge outcome above,
// this keeps the body received so far and leaves the error text empty.
TEST(HttpFetchTest, TheWatcherSeesTheBodyAndCanStopIt) {
    snq::test::HttpFileServer server;
    ASSERT_TRUE(server.ok());
    server.set("/endless", R::endlessStream("audio/mpeg", std::string(1000, 'x')));
    std::string type;
    const HttpFetch::Result r =
        HttpFetch(HttpFetch::Options{})
            .get(server.url("/endless"), [&](std::string_view body, std::string_view contentType) {
                type = contentType;
                // Asks for more while fewer than 2500 bytes have been collected.
                return body.size() < 2500;
            });
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    // At least, not exactly, 2500: data comes in pieces, and the piece that reaches the mark may
    // go past it.
    EXPECT_GE(r.body.size(), 2500u);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(type, "audio/mpeg");
}
