// The metrics endpoint: GET /metrics answers with the latest published
// snapshot in the Prometheus text format, / with a line that links to it,
// anything else with 404. libmicrohttpd serves it on a thread of its own;
// the capture loop only swaps in a new snapshot, so a slow or hostile
// client never holds the loop up. Bounded: request bodies are never read,
// few connections at once, each timed out, and a request's headers must
// arrive within a fixed time whatever their pace, so that clients sending
// a byte now and then cannot keep a scraper out. Optionally HTTPS and
// basic authentication (--metrics-web-config).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/metrics_text.h"
#include "web/metrics_web_config.h"

struct MHD_Daemon;

namespace talvik {

// Talvik's port for the metrics: outside Prometheus' exporter port list
// (whose range 9100 to 9999 is all given out), "47808" read backwards.
inline constexpr std::uint16_t kMetricsPort = 10478;

struct ListenAddress {
  std::string host = "127.0.0.1";  // numeric IPv4, or IPv6 without brackets
  std::uint16_t port = kMetricsPort;
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT", the port from 1 to 65535; nullopt
// with one line in `error` otherwise.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

struct MetricsServerOptions {
  MetricsLimits limits;
  // From a connection's start (or the previous answer) to the end of its
  // request's headers, the TLS handshake included.
  std::chrono::milliseconds header_time_limit = std::chrono::seconds(10);
  MetricsWebConfig web;  // none: plain HTTP, no passwords
};

class ConnectionGuard;

class MetricsServer {
 public:
  // Connections at once, in all and from one client address.
  static constexpr unsigned kMaxConnections = 64;
  static constexpr unsigned kMaxConnectionsPerClient = 16;
  // Connections still waiting for their request's headers: past these, the
  // one that has waited longest is closed, so that a new client (a scraper
  // sends its request at once) always gets in.
  static constexpr unsigned kMaxWaiting = 16;
  static constexpr unsigned kMaxWaitingPerClient = 4;
  // Closed after this long without a byte either way.
  static constexpr unsigned kConnectionTimeoutSeconds = 10;

  explicit MetricsServer(MetricsServerOptions options = {});
  ~MetricsServer();  // stops serving
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens and serves from now on; false with the reason in plain words
  // ("127.0.0.1:10478 is in use by another program") when it cannot.
  bool Start(const ListenAddress& address, std::string& error);
  // The port it listens on (the one asked for, or the system's choice for 0).
  std::uint16_t port() const { return port_; }

  // The figures that the next scrapes see.
  void Publish(std::shared_ptr<const MetricsSnapshot> snapshot);
  std::shared_ptr<const MetricsSnapshot> latest() const;
  const MetricsServerOptions& options() const { return options_; }
  // Whether the request's basic authentication names a user of the web
  // configuration with the right password (true when there are no users).
  bool Authorized(const char* user, const char* password) const;

 private:
  MetricsServerOptions options_;
  std::unique_ptr<ConnectionGuard> guard_;
  // Passwords that matched, by user, as SHA-256 digests: bcrypt is slow by
  // design, and every scrape carries the password. Only the server's thread
  // reads and writes it.
  mutable std::map<std::string, std::string, std::less<>> verified_;
  mutable std::mutex mutex_;
  std::shared_ptr<const MetricsSnapshot> latest_;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace talvik
