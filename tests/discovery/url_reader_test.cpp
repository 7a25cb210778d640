/*
 * Reads addresses from a local server and from local files and checks the bytes delivered, the
 * result and what the server recorded of each request. The fixture writes a file of 300000 bytes,
 * keeps its content for comparison and serves the folder. A helper joins the pieces handed to the
 * sink into one string, while faults added to the server break or alter single answers.
 */
#include "discovery/url_reader.h"

#include <gtest/gtest.h>

#include "reference_server.h"
#include "test_support.h"

namespace vortel::discovery {
namespace {

using test::Fault;
using test::ReferenceServer;
using test::TempDir;

class UrlReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeBytes(catalog_ / "packages/map.part1.rar", 300000, 9);
        // The content is read back from disk, so the tests compare against the very bytes being
        // served.
        content_ = test::readFile(catalog_ / "packages/map.part1.rar");
        ASSERT_TRUE(server_.start());
    }
    std::string url(const std::string& path) const { return server_.baseUrl() + path; }

    FetchResult fetch(const std::string& address, std::string& body, FetchAnswer* answer = nullptr,
                      FetchOptions options = {}) {
        // The body is emptied first because the sink only appends; tests reuse one string for
        // several calls.
        body.clear();
        return fetchUrl(
            address, options,
            [&](const char* data, std::size_t size) {
                body.append(data, size);
                // Returning true asks for the next piece; a sink that returns false ends the
                // transfer with stopped.
                return true;
            },
            answer);
    }

    TempDir catalog_;
    ReferenceServer server_{catalog_.path()};
    std::string content_;
};

TEST_F(UrlReaderTest, ReadsABodyAndSendsTheUserAgentOnlyWhenAsked) {
    std::string body;
    FetchAnswer answer;
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), body, &answer), FetchResult::ok);
    EXPECT_EQ(body, content_);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentLength, 300000);

    FetchOptions download;
    download.sendUserAgent = true;
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), body, nullptr, download), FetchResult::ok);
    std::vector<test::RequestRecord> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].userAgent, "");
    EXPECT_EQ(requests[1].userAgent, kDownloadUserAgent);
}

TEST_F(UrlReaderTest, TakesARedirectionsBodyAsContentAndRefusesErrors) {
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::redirectPage, 1, 0, "http://elsewhere/x", 0});
    std::string body;
    FetchAnswer answer;
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), body, &answer), FetchResult::ok);
    // The redirection is not followed: its page arrives as an ordinary body with the result ok,
    // and only the status 302 tells it from the file asked for.
    EXPECT_EQ(answer.status, 302);
    EXPECT_NE(body.find("<a href=\"http://elsewhere/x\">"), std::string::npos);

    // A missing file and a closed port both give noAnswer, while an unsupported scheme or a text
    // without one gives badAddress.
    EXPECT_EQ(fetch(url("packages/none.rar"), body), FetchResult::noAnswer);
    EXPECT_EQ(fetch("http://127.0.0.1:1/closed", body), FetchResult::noAnswer);
    EXPECT_EQ(fetch("gopher://127.0.0.1/x", body), FetchResult::badAddress);
    EXPECT_EQ(fetch("not an address", body), FetchResult::badAddress);
}

TEST_F(UrlReaderTest, ReportsABrokenBodyAndResumesWhereItStopped) {
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::dropAfter, 1, 100000, "", 0});
    std::string first;
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), first), FetchResult::broken);
    // The 100000 bytes sent before the break have already reached the sink, so the caller can keep
    // them and ask for the rest.
    EXPECT_EQ(first, content_.substr(0, 100000));

    FetchOptions resume;
    resume.resumeFrom = first.size();
    std::string rest;
    FetchAnswer answer;
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), rest, &answer, resume), FetchResult::ok);
    EXPECT_TRUE(answer.resumed);
    EXPECT_EQ(first + rest, content_);
    EXPECT_EQ(server_.requests().back().range, "bytes=100000-");

    // A server that ignores the range sends the whole file, and the result is still ok. Only
    // resumed being false warns the caller; appending regardless would give 100000 + 300000 bytes.
    server_.addFault("/packages/map.part1.rar", Fault{Fault::Kind::noRanges, 1, 0, "", 0});
    ASSERT_EQ(fetch(url("packages/map.part1.rar"), rest, &answer, resume), FetchResult::ok);
    EXPECT_FALSE(answer.resumed);
    EXPECT_EQ(rest, content_);
}

TEST_F(UrlReaderTest, StopsWhenTheSinkSaysSo) {
    std::size_t seen = 0;
    FetchResult result = fetchUrl(url("packages/map.part1.rar"), {}, [&](const char*, std::size_t size) {
        // The size is added before the refusal, which shows that the sink has already received the
        // piece it stops at.
        seen += size;
        return false;
    });
    EXPECT_EQ(result, FetchResult::stopped);
    EXPECT_GT(seen, 0u);
}

TEST_F(UrlReaderTest, OpensLocalFiles) {
    std::string body;
    // The / binds tighter than the +, so the path is joined first and the prefix is then put in
    // front of it.
    EXPECT_EQ(fetchText("file://" + catalog_ / "packages/map.part1.rar", body), FetchResult::ok);
    EXPECT_EQ(body, content_);
    EXPECT_EQ(fetchText("file://" + catalog_ / "packages/missing.rar", body), FetchResult::noAnswer);
}

}  // namespace
}  // namespace vortel::discovery
