// A small HTTP/1.1 server on 127.0.0.1 for the web tests: it records every
// request exactly as it arrived and answers with a scripted response.
// Header-only, so that the window tests can use it as well.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

namespace talvik::test {

// One request as Handle parsed it. It is pushed to the server's list as soon as its body has been
// read, before any delay or answer, so a request counts even when no answer follows.
struct RecordedRequest {
  std::string method;
  std::string target;  // the path as sent on the request line
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;

  // The value of the first header of that name (any letter case), or none.
  std::optional<std::string> Header(const std::string& name) const {
    // A linear scan in arrival order, so with repeated headers the first one wins; strcasecmp
    // makes "content-length" match "Content-Length".
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
  }
};

// The answer script. Handle copies it under the mutex at the moment each request is complete, so a
// later Respond changes only the answers to later requests.
struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is sent
  // Each piece is its own SendAll call: a 10000-byte body at 4096 goes out as 4096, 4096 and 1808
  // bytes.
  std::size_t chunk_size = 4096;       // the body goes out in pieces of this size
  // Announce a Content-Length larger than the body and close after the body.
  std::size_t missing_bytes = 0;
  // Without Content-Length the body ends when the connection closes.
  bool announce_length = true;
};

// Serves one connection at a time on its own thread: accept, read one request, record it, answer,
// close. Every answer carries Connection: close. The public readers lock the same mutex as the
// serving thread.
class LocalHttpServer {
 public:
  // Binding to port 0 lets the system choose a free port, which getsockname reads back. The thread
  // starts last, once the listener is bound and port_ is set.
  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // On a bind or listen failure the socket is closed before throwing, because no destructor runs
    // for a constructor that throws. The backlog of 16 lets connections queue while one is being
    // handled.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  // The order matters. stopping_ is set under the lock so that Serve, ReadMore and a delayed
  // Handle all see it. notify_all cuts short a pending answer delay. shutdown makes the blocked
  // accept4 fail so Serve returns. Only then is the thread joined and the listener closed.
  ~LocalHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  // Copying is deleted because the serving thread holds this object's address.
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:port/", a site root for the web client.
  std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The answer to every following request.
  void Respond(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
  }
  // Keeps the default delay, chunk size and Content-Length behaviour; only the body, status and
  // reason change.
  void RespondWith(std::string body, int status = 200, std::string reason = "OK") {
    ScriptedResponse response;
    response.body = std::move(body);
    response.status = status;
    response.reason = std::move(reason);
    Respond(std::move(response));
  }

  // Returns a copy taken under the lock, so the caller can read it while the thread keeps
  // appending.
  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Answers sent in full so far.
  std::size_t AnswersSent() const { return answers_sent_.load(); }

  // Waits until `count` answers went out, at most `limit`.
  bool WaitForAnswers(std::size_t count, std::chrono::milliseconds limit) const {
    // Polls the atomic every 5 ms rather than waiting on the condition variable. A request that
    // was recorded but whose answer failed or was cut short by stopping never counts toward
    // `count`.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (answers_sent_.load() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  // When accept4 fails, the loop ends if the server is stopping and retries on EINTR or
  // ECONNABORTED. Any other error ends the thread, and after that no new connection is accepted.
  void Serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Each connection is handled to the end before the next accept, so other clients wait in the
      // backlog meanwhile.
      Handle(connection);
      ::close(connection);
    }
  }

  // Reads with a short poll so that a stopping server is not held up.
  bool ReadMore(int connection, std::string& buffer) {
    // Returns true after one recv appended data. It returns false on stop, poll error, peer close
    // or recv error. The 100 ms poll timeout bounds how long a destructor waits for a silent
    // client.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
      }
      pollfd descriptor{connection, POLLIN, 0};
      const int ready = ::poll(&descriptor, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      char chunk[8192];
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  // Reads until the blank line and splits the request line at its first two spaces. Each header is
  // split at its first colon, then Content-Length bytes of body are read. Only one request is read
  // per connection; bytes after the body are ignored.
  void Handle(int connection) {
    std::string buffer;
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(connection, buffer)) return;
    }
    RecordedRequest request;
    // header_end points at the blank line, so head ends with the last header line and carries no
    // trailing CRLF.
    const std::string head = buffer.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t first_space = request_line.find(' ');
    const std::size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For example, "GET /a?b HTTP/1.1" gives method "GET", target "/a?b" and version "HTTP/1.1".
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    request.version = request_line.substr(second_space + 1);
    std::size_t content_length = 0;
    // Each pass starts after the previous CRLF. The last line has no CRLF in head, so find gives
    // npos, the substr takes the rest and the loop ends.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                : line_end - start);
      const std::size_t colon = line.find(':');
      // A line without a colon is skipped and is not recorded.
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      // Only leading spaces are stripped, so "Host:  x" records "x", while trailing spaces or tabs
      // stay in the value.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0) {
        // A later Content-Length overrides an earlier one; with none, the body stays empty.
        content_length = std::stoul(value);
      }
    }
    // Drops the head and its four-byte CRLFCRLF so the buffer starts at the body, part of which
    // may already be there.
    buffer.erase(0, header_end + 4);
    while (buffer.size() < content_length) {
      if (!ReadMore(connection, buffer)) return;
    }
    request.body = buffer.substr(0, content_length);

    ScriptedResponse response;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      response = response_;
      // The predicate form returns true only if stopping_ is set, whether before or during the
      // delay, and then no answer is sent. With zero delay it only checks stopping_. wait_for
      // releases the lock while waiting, so Requests can still be read.
      if (wake_.wait_for(lock, response.delay, [this] { return stopping_; })) return;
    }

    std::string head_out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                           "\r\nContent-Type: text/html\r\n";
    // With a 10-byte body and missing_bytes 5 the header announces 15. Only 10 bytes are sent, and
    // the close after Handle returns cuts the body short.
    if (response.announce_length) {
      head_out += "Content-Length: " +
                  std::to_string(response.body.size() + response.missing_bytes) + "\r\n";
    }
    head_out += "Connection: close\r\n\r\n";
    if (!SendAll(connection, head_out)) return;
    for (std::size_t at = 0; at < response.body.size(); at += response.chunk_size) {
      if (!SendAll(connection, response.body.substr(at, response.chunk_size))) return;
    }
    // Counted only after every body piece went out; any failed send returns before this line.
    ++answers_sent_;
  }

  // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of a
  // SIGPIPE.
  static bool SendAll(int connection, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // mutable so that the const readers can lock it. It guards stopping_, response_ and requests_;
  // answers_sent_ is atomic and is read without it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ScriptedResponse response_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> answers_sent_{0};
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
inline std::uint16_t RefusingPort() {
  // Port 0 gets a free port from the system, and closing the socket releases it, so a connection
  // soon after is refused unless another program takes that port first.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace talvik::test
