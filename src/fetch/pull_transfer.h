// One outgoing HTTP exchange whose answer is pulled a piece at a time: the
// transfer pauses while a piece waits, so a large body never sits whole in
// memory. The owner sets the request up on Easy() (URL, method, timeouts,
// an upload's read callback) and adds header lines, then calls Start().
// Redirects are not followed: a request that answers or member data can
// steer goes through fetch::Open (outbound.h), which follows them under the
// outbound rule.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace fetch {

class PullTransfer {
 public:
  explicit PullTransfer(size_t pieceSize = 64 * 1024);
  ~PullTransfer();
  PullTransfer(const PullTransfer&) = delete;
  PullTransfer& operator=(const PullTransfer&) = delete;

  bool Ready() const { return easy_ && multi_; }
  CURL* Easy() const { return easy_; }
  void AddHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  // Called with each header field of the answer (name, trimmed value).
  void OnHeaderField(std::function<void(std::string_view, std::string_view)> f) { onField_ = std::move(f); }

  // Sends the request and runs until the answer's head is in; false on a
  // transport failure (ErrorText()).
  bool Start();
  int Status() const { return status_; }
  const std::string& ContentType() const { return contentType_; }

  // The next piece of the body; empty at its end. What Start already read
  // is handed out first. An error carries ErrorText().
  core::Result<std::string_view> Next();
  std::string ErrorText() const { return curl_easy_strerror(result_); }
  CURLcode Code() const { return result_; }

 private:
  static size_t onData(char* data, size_t size, size_t n, void* self);
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  bool pump(bool untilHead);

  size_t pieceSize_;
  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  std::function<void(std::string_view, std::string_view)> onField_;
  bool added_ = false, paused_ = false, handedOut_ = false, done_ = false;
  bool headEnded_ = false;  // the final answer's head is in
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string contentType_;
  std::string buffer_;
};

}  // namespace fetch
