// SPDX-License-Identifier: GPL-3.0-or-later
// The update service's description: a complete one is read, anything else is refused with a
// reason; and which addresses the check may fetch and open.
#include "app/VersionDescription.h"
#include "app/UpdateAddresses.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

TEST(VersionDescription, ReadsTheFourMembers) {
    std::string error;
    const auto d = VersionDescription::parse(
        R"({"version": "2.2.340", "notes": "Faster splits.\nFixes \u00e9", "extra": [1, 2],
            "download": "https://sonquill.org/get/2.2.340", "page": "http://sonquill.org/"})",
        &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->version, "2.2.340");
    EXPECT_EQ(d->notes, "Faster splits.\nFixes \xC3\xA9");
    EXPECT_EQ(d->download, "https://sonquill.org/get/2.2.340");
    EXPECT_EQ(d->page, "http://sonquill.org/");
}

TEST(VersionDescription, RefusesAnythingElseWithAReason) {
    // The three members other than "version", without braces, so that a case can put its own
    // version in front or, with braces alone, leave out just that one.
    const std::string good =
        R"("notes": "n", "download": "https://a.test/d", "page": "https://a.test/")";
    // The case with '\0' is joined from pieces because a plain literal would end at the zero byte;
    // a raw control character inside a JSON string is not valid JSON. The delimiter R"j( is needed
    // where the text itself contains )" after "alert(1".
    const struct {
        std::string json;
        const char* reason; // a part of the error text
    } cases[] = {
        {"", "empty"},
        {"<html><body>Not here</body></html>", "not JSON"},
        {R"({"version": "2.2.340", )", "not JSON"},
        {std::string(R"({"version": "2.2)") + '\0' + R"(", )" + good + "}", "not JSON"},
        {R"(["2.2.340"])", "not a JSON object"},
        {R"("2.2.340")", "not a JSON object"},
        {"{" + good + "}", "no \"version\""},
        {R"({"version": "2.2.340", "download": "https://a.test/d", "page": "https://a.test/"})",
         "no \"notes\""},
        {R"({"version": "2.2.340", "notes": "n", "page": "https://a.test/"})", "no \"download\""},
        {R"({"version": "2.2.340", "notes": "n", "download": "https://a.test/d"})", "no \"page\""},
        {R"({"version": 2.2, )" + good + "}", "\"version\" of the description is not a text"},
        {R"({"version": null, )" + good + "}", "\"version\" of the description is not a text"},
        {R"({"version": "2.x", )" + good + "}", "\"2.x\" is not a version number"},
        {R"j({"version": "2.2.340", "notes": "n", "download": "javascript:alert(1)",
              "page": "https://a.test/"})j",
         "download address"},
        {R"({"version": "2.2.340", "notes": "n", "download": "https://a.test/d",
             "page": "file:///etc/passwd"})",
         "page address"},
        {R"({"version": "2.2.340", "notes": "n", "download": "/relative/d",
             "page": "https://a.test/"})",
         "download address"},
    };
    for (const auto& c : cases) {
        // A new string for each case, so a reason left by the one before cannot satisfy the
        // search.
        std::string error;
        EXPECT_FALSE(VersionDescription::parse(c.json, &error)) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " -> " << error;
    }
}

TEST(UpdateAddresses, WebAddressesAndTheServiceAddressesAllowed) {
    const struct {
        const char* address;
        bool web;
        bool service;
    } cases[] = {
        {"https://sonquill.org/version.json", true, true},
        {"HTTPS://Sonquill.org/", true, true},
        {"http://sonquill.org/version.json", true, false},
        {"http://127.0.0.1:8080/version.json", true, true},
        {"http://LOCALHOST/v.json", true, true},
        {"http://localhost.sonquill.org/v.json", true, false},
        {"http://127.0.0.1@sonquill.org/v.json", true, false},
        {"http://127.0.0.2/v.json", true, false},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"ftp://sonquill.org/v.json", false, false},
        {"data:text/html,hi", false, false},
        {"https:///no-host", false, false},
        {"//sonquill.org/v.json", false, false},
        {"https://sonquill.org/a b", false, false},
        {"https://sonquill.org/\x01", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_addresses::isWebAddress(c.address), c.web) << c.address;
        EXPECT_EQ(update_addresses::isServiceAddress(c.address), c.service) << c.address;
    }
}

} // namespace
} // namespace snq
