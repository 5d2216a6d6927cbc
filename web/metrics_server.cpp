#include "web/metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace talvik {
namespace {

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kIndexPage =
    "<html><head><title>Talvik</title></head><body><a href=\"/metrics\">Talvik metrics</a></body></html>\n";
constexpr const char* kNotFoundPage = "Not found: the metrics are at /metrics\n";
constexpr const char* kNotAllowedPage = "Only GET and HEAD are served here\n";
// Per connection: the request line and headers. Prometheus sends a few
// hundred octets; the answer's body is held apart.
constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
constexpr unsigned kConnectionsPerClient = 8;
constexpr int kListenBacklog = 16;

// A listening socket, closed unless handed over.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string HostPort(const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// Why the socket could not listen, and what to do, in one line.
std::string BindError(const ListenAddress& address, int error) {
  switch (error) {
    case EADDRINUSE:
      return HostPort(address) + " is in use by another program; choose another port with --metrics";
    case EACCES:
      return "not allowed to listen on " + HostPort(address) +
             " (ports below 1024 need root); choose a port from 1024 up with --metrics";
    case EADDRNOTAVAIL:
      return address.host + " is not an address of this machine; give one of its addresses, or 0.0.0.0 for all";
    default:
      return "cannot listen on " + HostPort(address) + ": " + std::strerror(error);
  }
}

MHD_Result Send(MHD_Connection* connection, unsigned status, std::string_view body, const char* content_type) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// Answers at the first call for each request, before any body: a body is
// never read (libmicrohttpd closes such a connection after the answer).
MHD_Result Answer(void* server_pointer, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload_data*/, std::size_t* /*upload_data_size*/,
                  void** /*request_state*/) {
  const auto& server = *static_cast<const MetricsServer*>(server_pointer);
  const std::string_view path(url);
  const std::string_view verb(method);
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowedPage, "text/plain; charset=utf-8");
  }
  if (path == "/metrics") {
    const std::shared_ptr<const MetricsSnapshot> snapshot = server.latest();
    const std::string page = snapshot ? MetricsText(*snapshot, server.max_devices()) : std::string();
    return Send(connection, MHD_HTTP_OK, page, kMetricsContentType);
  }
  if (path == "/") return Send(connection, MHD_HTTP_OK, kIndexPage, "text/html; charset=utf-8");
  return Send(connection, MHD_HTTP_NOT_FOUND, kNotFoundPage, "text/plain; charset=utf-8");
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  ListenAddress address;
  std::string_view port_text = text;
  if (text.starts_with("[")) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      error = "--metrics needs [IPv6]:PORT, not '" + std::string(text) + "'";
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) {
      error = "--metrics needs an IPv6 address in brackets, [IPv6]:PORT, not '" + std::string(text) + "'";
      return std::nullopt;
    }
  }
  in6_addr ignored{};
  const int family = address.host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, address.host.c_str(), &ignored) != 1) {
    error = "--metrics needs a numeric address (such as 127.0.0.1 or 0.0.0.0) before the port, not '" +
            address.host + "'";
    return std::nullopt;
  }
  unsigned port = 0;
  const auto [end, failure] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || failure != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535) {
    error = "--metrics needs a port from 1 to 65535, not '" + std::string(port_text) + "'";
    return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

MetricsServer::MetricsServer(std::size_t max_devices) : max_devices_(max_devices) {}

MetricsServer::~MetricsServer() {
  // Stopping joins the server's thread and closes the listening socket.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool MetricsServer::Start(const ListenAddress& address, std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = address.host.find(':') != std::string::npos;
  if (v6) {
    auto* v6_address = reinterpret_cast<sockaddr_in6*>(&storage);
    v6_address->sin6_family = AF_INET6;
    v6_address->sin6_port = htons(address.port);
    if (inet_pton(AF_INET6, address.host.c_str(), &v6_address->sin6_addr) != 1) {
      error = address.host + " is not an IPv6 address";
      return false;
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4_address = reinterpret_cast<sockaddr_in*>(&storage);
    v4_address->sin_family = AF_INET;
    v4_address->sin_port = htons(address.port);
    if (inet_pton(AF_INET, address.host.c_str(), &v4_address->sin_addr) != 1) {
      error = address.host + " is not an IPv4 address";
      return false;
    }
    length = sizeof(sockaddr_in);
  }

  // The socket is made here rather than by the library, so that a refusal
  // is told with the system's reason.
  Socket listening(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listening.get() < 0) {
    error = std::string("cannot open a socket for the metrics: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart need not wait out TIME_WAIT
  if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      listen(listening.get(), kListenBacklog) != 0) {
    error = BindError(address, errno);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(listening.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = ntohs(v6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

  // The server's thread takes no signals: Ctrl-C and SIGTERM go to the
  // capture loop, whose wait they cut short.
  sigset_t all_signals;
  sigset_t previous;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_BLOCK, &all_signals, &previous);
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | (v6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr, &Answer, this,
      MHD_OPTION_LISTEN_SOCKET, listening.get(),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerClient,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_END);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (daemon_ == nullptr) {
    error = "cannot start the metrics server on " + HostPort(address);
    return false;
  }
  listening.release();  // the library closes it when it stops
  return true;
}

void MetricsServer::Publish(std::shared_ptr<const MetricsSnapshot> snapshot) {
  std::lock_guard lock(mutex_);
  latest_.swap(snapshot);
  // The old snapshot is freed outside the lock, when `snapshot` goes.
}

std::shared_ptr<const MetricsSnapshot> MetricsServer::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace talvik
