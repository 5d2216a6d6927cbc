#include "web/metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <list>
#include <thread>
#include <utility>

namespace talvik {
namespace {

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kIndexPage =
    "<html><head><title>Talvik</title></head><body><a href=\"/metrics\">Talvik metrics</a></body></html>\n";
constexpr const char* kNotFoundPage = "Not found: the metrics are at /metrics\n";
constexpr const char* kNotAllowedPage = "Only GET and HEAD are served here\n";
constexpr const char* kUnauthorizedPage = "Unauthorized: the metrics need a user name and password\n";
constexpr const char* kRealm = "Talvik metrics";
// TLS 1.2 and later, as Prometheus' exporters default to.
constexpr const char* kTlsPriorities = "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1";

// Per connection: the request line and headers. Prometheus sends a few
// hundred octets; the answer's body is held apart.
constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
constexpr int kListenBacklog = 16;
// How often the guard looks for requests past their time.
constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
// A connection younger than this is never the one closed to make room: a
// scraper sends its request at once, and clients that reconnect as fast as
// they are closed must not push it out before the server has read it.
constexpr auto kMakeRoomGrace = std::chrono::seconds(1);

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

std::string Digest(std::string_view text) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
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

MHD_Result Unauthorized(MHD_Connection* connection) {
  MHD_Response* response = MHD_create_response_from_buffer(std::strlen(kUnauthorizedPage),
                                                            const_cast<char*>(kUnauthorizedPage), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  const MHD_Result queued = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

// Every connection from its start to its close, oldest first, and a thread
// that closes those whose request's headers are late. A connection is
// closed by shutting its socket down: libmicrohttpd then reads the end of
// the stream and closes it as it would any other. libmicrohttpd tells of a
// close before it closes the socket, and the entry goes under the same lock
// that a shutdown takes, so a socket number is never shut after its reuse.
class ConnectionGuard {
 public:
  struct Client {
    ConnectionGuard* guard;
    int fd;
    std::string address;  // the client's address, without the port
    std::chrono::steady_clock::time_point since;  // of the wait for headers
    bool answering = false;
    bool shut = false;
  };

  explicit ConnectionGuard(std::chrono::milliseconds limit) : limit_(limit), watcher_([this] { Watch(); }) {}
  ~ConnectionGuard() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

  Client* Started(int fd, std::string address) {
    std::lock_guard lock(mutex_);
    clients_.push_back(Client{this, fd, std::move(address), std::chrono::steady_clock::now()});
    Client* client = &clients_.back();
    // Past the limits, the longest waiter goes: the newcomer may be the scraper.
    if (Waiting(&client->address) > MetricsServer::kMaxWaitingPerClient) MakeRoom(&client->address);
    if (Waiting(nullptr) > MetricsServer::kMaxWaiting) MakeRoom(nullptr);
    wake_.notify_all();
    return client;
  }
  void Closed(Client* client) {
    std::lock_guard lock(mutex_);
    clients_.remove_if([&](const Client& c) { return &c == client; });
  }
  // The request's headers are in.
  void Answering(Client* client) {
    std::lock_guard lock(mutex_);
    client->answering = true;
  }
  // The answer is sent: the time for the next request's headers starts.
  void Completed(Client* client) {
    std::lock_guard lock(mutex_);
    client->answering = false;
    client->since = std::chrono::steady_clock::now();
  }

 private:
  // Under the lock: connections waiting for headers, from `address` or all.
  std::size_t Waiting(const std::string* address) const {
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) {
      return !c.answering && !c.shut && (address == nullptr || c.address == *address);
    }));
  }
  // Closes the longest waiter, from `address` or of all, once it has had its
  // grace; until then the limit may be passed (libmicrohttpd's hard caps
  // still hold).
  void MakeRoom(const std::string* address) {
    Client* oldest = nullptr;
    for (Client& c : clients_) {
      if (c.answering || c.shut || (address != nullptr && c.address != *address)) continue;
      if (oldest == nullptr || c.since < oldest->since) oldest = &c;
    }
    if (oldest != nullptr && std::chrono::steady_clock::now() - oldest->since >= kMakeRoomGrace) Shut(*oldest);
  }
  static void Shut(Client& client) {
    client.shut = true;
    shutdown(client.fd, SHUT_RDWR);
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (clients_.empty()) {
        wake_.wait(lock, [&] { return stopping_ || !clients_.empty(); });
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      for (Client& c : clients_) {
        if (!c.answering && !c.shut && now - c.since >= limit_) Shut(c);
      }
      wake_.wait_for(lock, kWatchPeriod, [&] { return stopping_; });
    }
  }

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Client> clients_;  // by start, oldest first
  std::thread watcher_;        // last: starts once the rest is built
};

namespace {

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  }
  return text;
}

ConnectionGuard::Client* ClientOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr : static_cast<ConnectionGuard::Client*>(info->socket_context);
}

void ConnectionNotice(void* guard_pointer, MHD_Connection* connection, void** socket_context,
                      MHD_ConnectionNotificationCode code) {
  auto& guard = *static_cast<ConnectionGuard*>(guard_pointer);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fd != nullptr) *socket_context = guard.Started(fd->connect_fd, ClientAddress(connection));
  } else if (*socket_context != nullptr) {
    guard.Closed(static_cast<ConnectionGuard::Client*>(*socket_context));
    *socket_context = nullptr;
  }
}

void RequestCompleted(void* guard_pointer, MHD_Connection* connection, void** /*request_state*/,
                      MHD_RequestTerminationCode /*why*/) {
  if (ConnectionGuard::Client* client = ClientOf(connection)) {
    static_cast<ConnectionGuard*>(guard_pointer)->Completed(client);
  }
}

// Answers at the first call for each request, before any body: a body is
// never read (libmicrohttpd closes such a connection after the answer).
MHD_Result Answer(void* server_pointer, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload_data*/, std::size_t* /*upload_data_size*/,
                  void** /*request_state*/) {
  const auto& server = *static_cast<const MetricsServer*>(server_pointer);
  if (ConnectionGuard::Client* client = ClientOf(connection)) client->guard->Answering(client);
  if (!server.options().web.users.empty()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    const bool authorized = user != nullptr && password != nullptr && server.Authorized(user, password);
    if (password != nullptr) {
      explicit_bzero(password, std::strlen(password));
      MHD_free(password);
    }
    if (user != nullptr) MHD_free(user);
    if (!authorized) return Unauthorized(connection);
  }
  const std::string_view path(url);
  const std::string_view verb(method);
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowedPage, "text/plain; charset=utf-8");
  }
  if (path == "/metrics") {
    const std::shared_ptr<const MetricsSnapshot> snapshot = server.latest();
    const std::string page = snapshot ? MetricsText(*snapshot, server.options().limits) : std::string();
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

MetricsServer::MetricsServer(MetricsServerOptions options) : options_(std::move(options)) {}

MetricsServer::~MetricsServer() {
  // Stopping joins the server's thread and closes the listening socket;
  // the guard goes after, once no connection is left.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool MetricsServer::Authorized(const char* user, const char* password) const {
  const auto& users = options_.web.users;
  if (users.empty()) return true;
  const auto found = users.find(std::string_view(user));
  const std::string digest = Digest(password);
  if (found != users.end()) {
    if (const auto known = verified_.find(found->first); known != verified_.end() && SameText(known->second, digest)) {
      return true;
    }
    if (BcryptMatches(found->second, password)) {
      verified_[found->first] = digest;
      return true;
    }
    return false;
  }
  // An unknown user costs as much as a wrong password, so that the time
  // taken does not tell which users exist.
  BcryptMatches(users.begin()->second, password);
  return false;
}

bool MetricsServer::Start(const ListenAddress& address, std::string& error) {
  if (options_.web.tls() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    error = "this system's libmicrohttpd has no TLS; the metrics cannot be served over HTTPS";
    return false;
  }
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
  guard_ = std::make_unique<ConnectionGuard>(options_.header_time_limit);
  const bool tls = options_.web.tls();
  MHD_OptionItem tls_options[] = {
      {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(options_.web.cert_pem.c_str())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options_.web.key_pem.c_str())},
      {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
      {MHD_OPTION_END, 0, nullptr},
  };
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | (v6 ? MHD_USE_IPv6 : 0) | (tls ? MHD_USE_TLS : 0), 0, nullptr,
      nullptr, &Answer, this,
      MHD_OPTION_LISTEN_SOCKET, listening.get(),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerClient,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_NOTIFY_CONNECTION, &ConnectionNotice, guard_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, guard_.get(),
      MHD_OPTION_ARRAY, tls_options,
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
