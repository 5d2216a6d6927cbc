// The metrics endpoint over real HTTP on the loopback adapter: what each
// path answers, that a stalled client does not hold up a scrape, that a
// port in use is refused in words, and the [ADDR:]PORT forms.
#include "web/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/test_support.h"

namespace talvik {
namespace {

std::shared_ptr<const MetricsSnapshot> Snapshot(std::uint64_t kept) {
  auto snapshot = std::make_shared<MetricsSnapshot>();
  snapshot->run.version = "1.0";
  snapshot->run.frames_kept = kept;
  return snapshot;
}

std::string Url(const MetricsServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// A started server on a port the system chooses.
struct Served {
  MetricsServer server;
  Served() {
    ListenAddress address;
    address.port = 0;
    std::string error;
    EXPECT_TRUE(server.Start(address, error)) << error;
  }
};

TEST(MetricsServer, ServesTheLatestSnapshotAndNothingElse) {
  Served served;
  served.server.Publish(Snapshot(5));
  served.server.Publish(Snapshot(7));

  const test::HttpAnswer metrics = test::HttpGet(Url(served.server, "/metrics"));
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(metrics.body, MetricsText(*Snapshot(7)));
  EXPECT_EQ(test::MetricSamples(metrics.body).at("talvik_frames_total{decision=\"kept\"}"), 7);

  const test::HttpAnswer index = test::HttpGet(Url(served.server, "/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("href=\"/metrics\""), std::string::npos) << index.body;
  EXPECT_EQ(std::count(index.body.begin(), index.body.end(), '\n'), 1);

  for (const char* path : {"/metrics/", "/favicon.ico", "/metric", "/index.html"}) {
    EXPECT_EQ(test::HttpGet(Url(served.server, path)).status, 404) << path;
  }
  // A body is never read: a POST is turned away before it.
  EXPECT_EQ(test::HttpPost(Url(served.server, "/metrics"), std::string(100'000, 'x')).status, 405);
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics")).status, 200);
}

// A client that opened a connection and sends nothing (or half a request)
// does not keep others from scraping.
TEST(MetricsServer, StalledClientsDoNotHoldUpScrapes) {
  Served served;
  served.server.Publish(Snapshot(1));
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(served.server.port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const char half[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    if (i % 2 == 1) {
      ASSERT_GT(write(fd, half, sizeof half - 1), 0);
    }
    stalled.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics"), std::chrono::seconds(2)).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (const int fd : stalled) close(fd);
}

TEST(MetricsServer, PortInUseIsRefusedInWords) {
  Served first;
  MetricsServer second;
  ListenAddress address;
  address.port = first.server.port();
  std::string error;
  EXPECT_FALSE(second.Start(address, error));
  EXPECT_EQ(error, "127.0.0.1:" + std::to_string(address.port) +
                       " is in use by another program; choose another port with --metrics");
  // The first one still serves.
  EXPECT_EQ(test::HttpGet(Url(first.server, "/")).status, 200);
}

TEST(MetricsServer, ListenAddressForms) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  };
  const Case cases[] = {
      {"10478", "127.0.0.1", 10478},   {"0.0.0.0:9999", "0.0.0.0", 9999}, {"192.0.2.7:1", "192.0.2.7", 1},
      {"[::1]:65535", "::1", 65535},   {"[::]:10478", "::", 10478},       {"0", nullptr, 0},
      {"65536", nullptr, 0},           {"", nullptr, 0},                  {"localhost:10478", nullptr, 0},
      {"1.2.3.4:", nullptr, 0},        {"[::1]", nullptr, 0},             {"::1:10478", nullptr, 0},
      {"1.2.3:10478", nullptr, 0},     {"10478x", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<ListenAddress> address = ParseListenAddress(c.text, error);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_TRUE(error.starts_with("--metrics needs")) << c.text << ": " << error;
    } else {
      ASSERT_TRUE(address) << c.text << ": " << error;
      EXPECT_EQ(address->host, c.host) << c.text;
      EXPECT_EQ(address->port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace talvik
