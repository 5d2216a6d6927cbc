// The HTTP transport against a real server on 127.0.0.1.
#include "web/http_retriever.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/web/local_http_server.h"

namespace talvik {
namespace {

using test::LocalHttpServer;
using test::ScriptedResponse;

// Each test gets its own LocalHttpServer and retriever, and Url() adds the script path to the
// server's Root() to form the address every request must hit.
class HttpRetrieverTest : public ::testing::Test {
 protected:
  // A null result from Create() ends the test here, so no test body dereferences an absent
  // retriever.
  void SetUp() override {
    // Loopback traffic must never go through a proxy from the environment.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    retriever_ = CHttpRetriever::Create();
    ASSERT_NE(retriever_, nullptr);
  }
  std::string Url() const { return server_.Root() + "script/mcp/"; }

  LocalHttpServer server_;
  std::unique_ptr<CHttpRetriever> retriever_;
};

TEST_F(HttpRetrieverTest, SendsTheFormPostExactly) {
  server_.RespondWith("Status: pass");
  const std::string body = "action=sendfeedback&product=Talvik&productv=1.02aC&message=Thanks";
  const auto text = retriever_->Retrieve(Url(), body);
  ASSERT_TRUE(text.has_value()) << retriever_->LastError();
  EXPECT_EQ(*text, "Status: pass");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const test::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/script/mcp/");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.Header("User-Agent"), "Pellora HTTP Retriever 1.0");
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server_.Port()));
  EXPECT_EQ(request.body, body);
  // Nothing else: no caching headers, no cookies, no 100-continue.
  std::vector<std::string> names;
  // Collects header names in the order they arrived; the comparison below fails on any extra
  // header or any change of order.
  for (const auto& [name, value] : request.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type",
                                             "Content-Length"}));
}

TEST_F(HttpRetrieverTest, LongBodyGoesOutUnchangedWithoutWaitingForContinue) {
  server_.RespondWith("ok");
  std::string body;
  // Each round adds a piece such as "message=0%0D%3Cbr%3E&" (21 characters), so the loop stops at
  // the first length of 5000 or more and the body ends with '&'.
  for (int i = 0; body.size() < 5000; ++i) body += "message=" + std::to_string(i) + "%0D%3Cbr%3E&";
  const auto text = retriever_->Retrieve(Url(), body);
  ASSERT_TRUE(text.has_value()) << retriever_->LastError();
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, body);
  // With no Expect header, the body went out with the headers instead of being held back for a 100
  // Continue reply.
  EXPECT_FALSE(server_.Requests()[0].Header("Expect").has_value());
}

// An empty reply is a success with empty text; only a failed transfer gives no value.
TEST_F(HttpRetrieverTest, EmptyBodyIsAnEmptyTextNotNone) {
  server_.RespondWith("");
  const auto text = retriever_->Retrieve(Url(), "action=checkforupdates&");
  ASSERT_TRUE(text.has_value()) << retriever_->LastError();
  EXPECT_EQ(*text, "");
}

TEST_F(HttpRetrieverTest, LargeBodyArrivesWholeAndInOrder) {
  std::string body(20000, '\0');
  // The letters a to z repeat, so a lost, doubled or reordered piece changes the text; at 3000
  // bytes per piece the server writes six full pieces and one of 2000.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptedResponse response;
  response.body = body;
  response.chunk_size = 3000;  // several pieces on the wire
  server_.Respond(response);
  const auto text = retriever_->Retrieve(Url(), "x=1");
  ASSERT_TRUE(text.has_value()) << retriever_->LastError();
  EXPECT_EQ(text->size(), 20000u);
  EXPECT_EQ(*text, body);
}

TEST_F(HttpRetrieverTest, ErrorPagesAreAnswersLikeAnyOther) {
  // A 404 or 500 status still yields the page text, so Retrieve fails only when the transfer
  // fails, not because of the HTTP status.
  for (const auto& [status, reason] : {std::pair{404, "Not Found"}, {500, "Internal Server Error"}}) {
    const std::string page = "<html>" + std::to_string(status) + " " + reason + "</html>";
    server_.RespondWith(page, status, reason);
    const auto text = retriever_->Retrieve(Url(), "x=1");
    ASSERT_TRUE(text.has_value()) << status << ": " << retriever_->LastError();
    EXPECT_EQ(*text, page);
  }
}

TEST_F(HttpRetrieverTest, BytesAfterANulAreKept) {
  // The explicit length 26 (12 characters, the nul, then 13) keeps the bytes after '\0', which
  // building from the literal alone would cut off.
  const std::string body("Status: pass\0after the nul", 26);
  server_.RespondWith(body);
  const auto text = retriever_->Retrieve(Url(), "x=1");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, body);
}

TEST_F(HttpRetrieverTest, AnswerBrokenOffPartWayGivesWhatArrived) {
  ScriptedResponse response;
  response.body = "Status: no update, and then the line";
  // missing_bytes makes the server send fewer bytes than it announces; the retriever still returns
  // the part that came rather than no value.
  response.missing_bytes = 100;
  server_.Respond(response);
  const auto text = retriever_->Retrieve(Url(), "x=1");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, response.body);
}

TEST_F(HttpRetrieverTest, BodyUpToTheCapIsKeptAndAboveItRefused) {
  struct Case {
    std::size_t size;
    bool announced;  // Content-Length says the full size up front
    bool kept;
  };
  // The cap is inclusive: exactly kMaxResponseBytes is kept and one byte more is refused, whether
  // Content-Length announces the size or it is found only while reading.
  const Case cases[] = {
      {CHttpRetriever::kMaxResponseBytes, true, true},
      {CHttpRetriever::kMaxResponseBytes + 1, true, false},
      {4 * CHttpRetriever::kMaxResponseBytes, true, false},
      // No length announced: stopped while reading, once the cap is passed.
      {CHttpRetriever::kMaxResponseBytes, false, true},
      {CHttpRetriever::kMaxResponseBytes + 5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptedResponse response;
    response.chunk_size = 65536;
    response.body.assign(c.size, 'x');
    response.announce_length = c.announced;
    server_.Respond(response);
    const auto text = retriever_->Retrieve(Url(), "x=1");
    // Only presence is compared here; when a text comes back, its size must also match the body
    // that was sent.
    EXPECT_EQ(text.has_value(), c.kept) << retriever_->LastError();
    if (text) {
      EXPECT_EQ(text->size(), c.size);
    }
  }
}

TEST_F(HttpRetrieverTest, SecondRetrieveReplacesTheFirstText) {
  server_.RespondWith("first answer, rather long");
  // Retrieve's optional result compares directly with a string; the shorter second answer must
  // come back exactly, with nothing left over from the first.
  ASSERT_EQ(retriever_->Retrieve(Url(), "n=1"), "first answer, rather long");
  server_.RespondWith("second");
  EXPECT_EQ(retriever_->Retrieve(Url(), "n=2"), "second");
  ASSERT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(server_.Requests()[1].body, "n=2");
}

TEST_F(HttpRetrieverTest, NoUrlSendsNothing) {
  // An empty URL fails without any connection reaching the server.
  EXPECT_FALSE(retriever_->Retrieve("", "x=1").has_value());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Outside the fixture, so it sets no_proxy itself; the connection to RefusingPort() must fail, and
// the failure must leave a non-empty LastError().
TEST(HttpRetrieverFailure, RefusedConnectionGivesNone) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  auto retriever = CHttpRetriever::Create();
  ASSERT_NE(retriever, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/script/mcp/";
  EXPECT_FALSE(retriever->Retrieve(url, "x=1").has_value());
  EXPECT_FALSE(retriever->LastError().empty());
}

TEST(HttpRetrieverFailure, OtherSchemesAreNotFetched) {
  auto retriever = CHttpRetriever::Create();
  ASSERT_NE(retriever, nullptr);
  // Only HTTP addresses are fetched: a file path and an ftp address both give no value.
  EXPECT_FALSE(retriever->Retrieve("file:///etc/hostname", "x=1").has_value());
  EXPECT_FALSE(retriever->Retrieve("ftp://127.0.0.1/", "x=1").has_value());
}

}  // namespace
}  // namespace talvik
