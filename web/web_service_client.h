// Speaks to the maker's web-service script: the update check and the
// feedback post run on a short-lived worker thread while the caller waits a
// bounded time; the referral page is handed to the browser.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "web/web_result.h"

namespace talvik {

class CWebServiceClient {
 public:
  static constexpr std::string_view kCheckForUpdatesAction = "action=checkforupdates&";
  static constexpr std::string_view kSendFeedbackAction = "action=sendfeedback&";
  static constexpr std::string_view kReferralAction = "action=referral&";
  static constexpr int kWaitSeconds = 10;
  // The longest text EncodeMessage accepts, and the longest text it gives.
  static constexpr std::size_t kMaxMessageLength = 2048;
  static constexpr std::size_t kMaxEncodedLength = 2047;

  // Talks to the build's site root.
  CWebServiceClient();
  // Talks to another root, "scheme://host[:port]/" (tests use a local server).
  explicit CWebServiceClient(std::string site_root);
  ~CWebServiceClient() = default;
  CWebServiceClient(const CWebServiceClient&) = delete;
  CWebServiceClient& operator=(const CWebServiceClient&) = delete;

  void SetProduct(std::string name, std::string version);
  WebResult IsConfigured() const;

  // NoUpdate, UpdateAvailable or a failure.
  WebResult CheckForUpdates();
  // Success or a failure.
  WebResult SendFeedback(const std::string& message);
  // Opens the script's referral page; no request of our own.
  WebResult Referral();

  // The slot's status once it is no longer Pending, else NoAnswer after
  // `seconds` (ends between `seconds` and `seconds` + 1 after the call).
  static WebResult WaitForResult(int seconds);
  // Called between the polls of every wait, on the waiting thread: the window
  // keeps draining a running capture there, so the adapter's buffer does not
  // overflow while the wait holds the user-interface thread. Empty: nothing.
  static void SetWhileWaiting(std::function<void()> work);

  std::string ProductQuery(std::string_view action_prefix) const;
  // Line feeds become "<br>", "%" becomes "__p__", then everything but the
  // unreserved URL characters is escaped as %XX. Empty when the text is
  // longer than kMaxMessageLength or the result longer than kMaxEncodedLength.
  static std::string EncodeMessage(std::string text);
  // Success once an http:// or https:// address went to the browser.
  static WebResult OpenUrl(const std::string& address);
  static void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);

  // The worker thread's procedure: one request from the slot, answer into it.
  static void RequestWorker();

  const std::string& site_root() const { return site_root_; }

 private:
  // Stores the request, starts the worker and waits for it: the slot's
  // status, and the response text when that is Success.
  WebResult PostAndWait(std::string body, std::string& response);

  std::string site_root_;
  std::string product_name_;
  std::string product_version_;
};

}  // namespace talvik
