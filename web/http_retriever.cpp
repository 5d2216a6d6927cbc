#include "web/http_retriever.h"

#include <mutex>

namespace talvik {
namespace {

// Redirects, time-outs and the list of accepted protocols. No time-outs would
// let a server that never answers hold the one request slot for ever.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTransferTimeoutSeconds = 60;
constexpr long kMaxRedirects = 5;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool AppendHeader(HeaderList& list, const char* header) {
  curl_slist* grown = curl_slist_append(list.get(), header);
  if (grown == nullptr) return false;
  list.release();  // curl_slist_append returned the same list, now one longer
  list.reset(grown);
  return true;
}

}  // namespace

void CHttpRetriever::CurlDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }

std::unique_ptr<CHttpRetriever> CHttpRetriever::Create() {
  // Global set-up once per process, before the first handle; thread-safe in
  // the libcurl Debian ships (7.84 and later).
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return nullptr;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<CHttpRetriever>(new CHttpRetriever(handle));
}

CHttpRetriever::CHttpRetriever(CURL* handle) : request_(handle) {}

CHttpRetriever::~CHttpRetriever() = default;

std::size_t CHttpRetriever::OnBodyData(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto* retriever = static_cast<CHttpRetriever*>(self);
  const std::size_t bytes = size * count;
  if (bytes > kMaxResponseBytes - retriever->response_buffer_.size()) {
    retriever->response_too_large_ = true;
    return 0;  // any short count makes libcurl abort the transfer
  }
  retriever->response_buffer_.append(data, bytes);
  return bytes;
}

bool CHttpRetriever::Post(std::string_view url, std::string_view body) {
  response_buffer_.clear();
  response_too_large_ = false;
  last_error_.clear();
  if (url.empty()) {
    last_error_ = "no URL";
    return false;
  }

  CURL* curl = request_.get();
  curl_easy_reset(curl);

  HeaderList headers;
  const std::string content_type(kContentTypeHeader);
  // "Expect:" keeps libcurl from holding a larger body back for a
  // 100-continue answer that a plain form script never sends.
  if (!AppendHeader(headers, "Accept: */*") || !AppendHeader(headers, content_type.c_str()) ||
      !AppendHeader(headers, "Expect:")) {
    last_error_ = "out of memory";
    return false;
  }

  const std::string url_text(url);
  const std::string user_agent(kUserAgent);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not leave TLS for plain HTTP.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Each request gets its own connection, closed once it is read.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpRetriever::OnBodyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

  const CURLcode code = curl_easy_perform(curl);
  long response_code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  if (code == CURLE_OK) return true;
  last_error_ = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (response_too_large_ || code == CURLE_FILESIZE_EXCEEDED) {
    response_too_large_ = true;
    response_buffer_.clear();
    return false;
  }
  // The server had begun its answer and the connection broke part-way: what
  // arrived is the answer.
  return response_code != 0;
}

std::optional<std::string> CHttpRetriever::Retrieve(std::string_view url, std::string_view body) {
  if (url.empty()) return std::nullopt;
  if (!Post(url, body)) return std::nullopt;
  return response_buffer_;
}

}  // namespace talvik
