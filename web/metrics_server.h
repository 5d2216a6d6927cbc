// The metrics endpoint: GET /metrics answers with the latest published
// snapshot in the Prometheus text format, / with a line that links to it,
// anything else with 404. libmicrohttpd serves it on a thread of its own;
// the capture loop only swaps in a new snapshot, so a slow or hostile
// client never holds the loop up. Bounded: request bodies are never read,
// few connections at once, each timed out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/metrics_text.h"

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

class MetricsServer {
 public:
  static constexpr unsigned kMaxConnections = 16;
  static constexpr unsigned kConnectionTimeoutSeconds = 10;

  explicit MetricsServer(std::size_t max_devices = kDefaultMetricsDevices);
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
  std::size_t max_devices() const { return max_devices_; }

 private:
  std::size_t max_devices_;
  mutable std::mutex mutex_;
  std::shared_ptr<const MetricsSnapshot> latest_;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace talvik
