// One HTTP form POST and its whole response body, over libcurl.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace talvik {

class CHttpRetriever {
 public:
  static constexpr std::string_view kUserAgent = "Pellora HTTP Retriever 1.0";
  static constexpr std::string_view kContentTypeHeader =
      "Content-Type: application/x-www-form-urlencoded";
  // A larger body is refused, so that a hostile server cannot exhaust memory.
  static constexpr std::size_t kMaxResponseBytes = 1024 * 1024;

  // None when libcurl cannot give a transfer handle.
  static std::unique_ptr<CHttpRetriever> Create();

  CHttpRetriever(const CHttpRetriever&) = delete;
  CHttpRetriever& operator=(const CHttpRetriever&) = delete;
  ~CHttpRetriever();

  // Sends the body as a form POST to the absolute http:// or https:// URL and
  // reads the response body into the retriever. True once the server has
  // answered; the body may then still be incomplete when the connection broke.
  bool Post(std::string_view url, std::string_view body);

  // The whole response body of a POST, whatever the HTTP status; none when
  // there is no URL, the request could not be sent or the body is larger than
  // kMaxResponseBytes. An empty body is an empty text.
  std::optional<std::string> Retrieve(std::string_view url, std::string_view body);

  // libcurl's words for the last failure, for diagnostics.
  const std::string& LastError() const { return last_error_; }

 private:
  struct CurlDeleter {
    void operator()(CURL* handle) const;
  };
  explicit CHttpRetriever(CURL* handle);

  static std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* self);

  std::unique_ptr<CURL, CurlDeleter> request_;
  std::string response_buffer_;
  bool response_too_large_ = false;
  std::string last_error_;
};

}  // namespace talvik
