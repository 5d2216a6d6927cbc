#include "web/web_service_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "web/http_retriever.h"
#include "web/maker_site.h"
#include "web/url_opener.h"
#include "web/web_request_slot.h"

namespace talvik {
namespace {

constexpr std::string_view kProductKey = "product=";
constexpr std::string_view kProductVersionKey = "&productv=";
constexpr std::string_view kMessageKey = "&message=";
constexpr std::string_view kPassMarker = "Status: pass";
constexpr std::string_view kNoUpdateMarker = "Status: no update";
constexpr std::string_view kUpdateMarker = "Status: update";

// Short enough that an answer is noticed at once, long enough that the
// waiting thread costs next to nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::int64_t WholeSecondsNow() {
  // A monotonic clock: setting the system clock neither ends nor stretches a wait.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Contains(const std::string& text, std::string_view marker) {
  return text.find(marker) != std::string::npos;
}

}  // namespace

CWebServiceClient::CWebServiceClient() : CWebServiceClient(std::string(MakerSiteRoot())) {}

CWebServiceClient::CWebServiceClient(std::string site_root) : site_root_(std::move(site_root)) {
  // Reset the slot so the first wait of this client returns at once, unless
  // an earlier worker still holds it: its answer is on the way, the texts
  // are its own, and the next action's wait gives it time to finish.
  WebRequestSlot& slot = TheWebRequestSlot();
  std::lock_guard lock(slot.text_mutex);
  if (slot.busy.load(std::memory_order_acquire)) return;
  slot.request_url.clear();
  slot.request_body.clear();
  slot.response_text.clear();
  slot.status.store(WebResult::Success, std::memory_order_release);
}

void CWebServiceClient::SetProduct(std::string name, std::string version) {
  product_name_ = std::move(name);
  product_version_ = std::move(version);
}

WebResult CWebServiceClient::IsConfigured() const {
  return product_name_.empty() || product_version_.empty() ? WebResult::ProductNotSet
                                                           : WebResult::Success;
}

std::string CWebServiceClient::ProductQuery(std::string_view action_prefix) const {
  std::string query(action_prefix);
  query.append(kProductKey).append(product_name_);
  query.append(kProductVersionKey).append(product_version_);
  return query;
}

WebResult CWebServiceClient::PostAndWait(std::string body, std::string& response) {
  WebRequestSlot& slot = TheWebRequestSlot();
  {
    std::lock_guard lock(slot.text_mutex);
    slot.request_url = WebServiceUrl(site_root_);
    slot.request_body = std::move(body);
    slot.status.store(WebResult::Pending, std::memory_order_release);
  }
  try {
    std::thread(&CWebServiceClient::RequestWorker).detach();
  } catch (const std::system_error&) {
    // No worker: the wait below runs out and reports NoAnswer.
  }
  const WebResult result = WaitForResult(kWaitSeconds);
  if (result != WebResult::Success) return result;
  std::lock_guard lock(slot.text_mutex);
  response = slot.response_text;
  return result;
}

WebResult CWebServiceClient::CheckForUpdates() {
  if (const WebResult configured = IsConfigured(); configured != WebResult::Success) {
    return configured;
  }
  WaitForResult(kWaitSeconds);  // an earlier request left in flight gets time to finish

  std::string response;
  const WebResult result = PostAndWait(ProductQuery(kCheckForUpdatesAction), response);
  if (result != WebResult::Success) return result;
  if (response.empty()) return WebResult::EmptyResponse;
  // A response holding both markers counts as no update: the negative
  // answer is looked for first.
  if (Contains(response, kNoUpdateMarker)) return WebResult::NoUpdate;
  if (Contains(response, kUpdateMarker)) return WebResult::UpdateAvailable;
  return WebResult::UnexpectedResponse;
}

WebResult CWebServiceClient::SendFeedback(const std::string& message) {
  if (const WebResult configured = IsConfigured(); configured != WebResult::Success) {
    return configured;
  }
  WaitForResult(kWaitSeconds);

  const std::string encoded = EncodeMessage(message);
  if (encoded.empty()) return WebResult::NothingToSend;
  std::string body = ProductQuery(kSendFeedbackAction);
  body.append(kMessageKey).append(encoded);

  std::string response;
  const WebResult result = PostAndWait(std::move(body), response);
  if (result != WebResult::Success) return result;
  if (response.empty()) return WebResult::EmptyResponse;
  return Contains(response, kPassMarker) ? WebResult::Success : WebResult::UnexpectedResponse;
}

WebResult CWebServiceClient::Referral() {
  if (const WebResult configured = IsConfigured(); configured != WebResult::Success) {
    return configured;
  }
  return OpenUrl(WebServiceUrl(site_root_) + "?" + ProductQuery(kReferralAction));
}

static std::function<void()>& WhileWaiting() {
  static std::function<void()> work;
  return work;
}

void CWebServiceClient::SetWhileWaiting(std::function<void()> work) { WhileWaiting() = std::move(work); }

WebResult CWebServiceClient::WaitForResult(int seconds) {
  const WebRequestSlot& slot = TheWebRequestSlot();
  const std::int64_t deadline = WholeSecondsNow() + seconds;
  for (;;) {
    const WebResult status = slot.status.load(std::memory_order_acquire);
    if (status != WebResult::Pending) return status;
    if (WhileWaiting()) WhileWaiting()();
    std::this_thread::sleep_for(kPollInterval);
    if (WholeSecondsNow() > deadline) return WebResult::NoAnswer;
  }
}

std::string CWebServiceClient::EncodeMessage(std::string text) {
  if (text.size() > kMaxMessageLength) return {};
  ReplaceAll(text, "\n", "<br>");
  ReplaceAll(text, "%", "__p__");
  // libcurl escapes every byte but the unreserved ones (letters, digits,
  // "-", ".", "_", "~"), which makes the text one token of a URL query.
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) return {};
  std::string result(escaped.get());
  if (result.size() > kMaxEncodedLength) return {};
  return result;
}

WebResult CWebServiceClient::OpenUrl(const std::string& address) {
  // Only web addresses go to the browser: a text that merely contains
  // "http://" could name a local file or another program's scheme.
  constexpr std::size_t kMinLength = 12;
  const bool web_scheme = address.starts_with("http://") || address.starts_with("https://");
  if (address.size() < kMinLength || !web_scheme) return WebResult::NotAWebAddress;
  OpenInBrowser(address);
  return WebResult::Success;
}

void CWebServiceClient::ReplaceAll(std::string& text, std::string_view find,
                                   std::string_view replacement) {
  if (find.empty()) return;
  // Equivalent to searching again from the start after every replacement:
  // a new occurrence can only begin where it overlaps the text just put in.
  // A replacement that holds `find` itself is passed over, so this ends.
  const bool self_similar = replacement.find(find) != std::string_view::npos;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(find, from);
    if (at == std::string::npos) return;
    text.replace(at, find.size(), replacement);
    from = self_similar ? at + replacement.size()
                        : (at >= find.size() - 1 ? at - (find.size() - 1) : 0);
  }
}

void CWebServiceClient::RequestWorker() {
  WebRequestSlot& slot = TheWebRequestSlot();
  std::string url;
  std::string body;
  {
    std::lock_guard lock(slot.text_mutex);
    // Another worker holds the slot: no request; its answer is the one the
    // caller will see.
    if (slot.busy.load(std::memory_order_acquire)) return;
    slot.busy.store(true, std::memory_order_release);
    slot.status.store(WebResult::Pending, std::memory_order_release);
    slot.response_text.clear();
    url = slot.request_url;
    body = slot.request_body;
  }

  WebResult result = WebResult::NoAnswer;
  std::string text;
  if (std::unique_ptr<CHttpRetriever> retriever = CHttpRetriever::Create(); !retriever) {
    result = WebResult::NoRetriever;
  } else if (std::optional<std::string> answer = retriever->Retrieve(url, body)) {
    text = std::move(*answer);
    result = WebResult::Success;
  }

  std::lock_guard lock(slot.text_mutex);
  slot.response_text = std::move(text);
  // `busy` is released before the status is published: a caller that has
  // seen the result may start the next worker at once and must find the
  // slot free.
  slot.busy.store(false, std::memory_order_release);
  slot.status.store(result, std::memory_order_release);
}

}  // namespace talvik
