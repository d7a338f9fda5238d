/*
 * Pulls one HTTP answer through libcurl a piece at a time by driving an easy handle inside its own
 * multi handle. Start adds the handle and pumps until the final head is in, then reads the status
 * and content type. Next hands out whatever is buffered and resumes a paused transfer. onData
 * fills buffer_ until pieceSize_ is reached, then pauses the transfer, and onHeader marks the end
 * of the head and passes each field to the callback. Next is meant to follow a successful Start.
 */
#include "fetch/pull_transfer.h"

#include "core/text.h"

namespace fetch {

PullTransfer::PullTransfer(size_t pieceSize)
    : pieceSize_(pieceSize), easy_(curl_easy_init()), multi_(curl_multi_init()) {
  // If either handle failed to initialise, no callbacks are set; Start then returns false.
  if (!Ready()) return;
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &PullTransfer::onData);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &PullTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
}

PullTransfer::~PullTransfer() {
  if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  if (headers_) curl_slist_free_all(headers_);
}

bool PullTransfer::Start() {
  if (!Ready()) return false;
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    result_ = CURLE_FAILED_INIT;
    return false;
  }
  added_ = true;
  if (!pump(/*untilHead=*/true)) return false;
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  status_ = int(code);
  char* type = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType_ = type;
  return true;
}

core::Result<std::string_view> PullTransfer::Next() {
  // The first Next after Start returns bytes buffered during Start. Later calls first clear the
  // piece handed out before, which invalidates the string_view returned last time.
  if (handedOut_) buffer_.clear();
  handedOut_ = true;
  if (paused_) {
    paused_ = false;
    curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held piece at once
  }
  if (!pump(false)) return core::Fail(ErrorText());
  return std::string_view(buffer_);
}

size_t PullTransfer::onData(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<PullTransfer*>(self);
  // The size check runs before appending, so a piece can exceed pieceSize_ by one delivery. With
  // 64 KiB pieces, 60 KiB buffered plus a 16 KiB delivery gives 76 KiB.
  if (t->buffer_.size() >= t->pieceSize_) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->buffer_.append(data, size * n);
  return size * n;
}

size_t PullTransfer::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<PullTransfer*>(self);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    // Interim answers (100 Continue) end their heads too; only the final
    // answer's counts.
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->headEnded_ = true;
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  if (t->onField_) t->onField_(name, core::TrimSpace(line.substr(colon + 1)));
  return size * n;
}

// Drives the transfer until data is buffered or it has ended (or, with
// `untilHead`, until the answer's head is in); false when it ended with a
// failure.
bool PullTransfer::pump(bool untilHead) {
  while (buffer_.empty() && !done_) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      result_ = CURLE_RECV_ERROR;
      done_ = true;
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        result_ = m->data.result;
        done_ = true;
      }
    }
    if (!buffer_.empty() || done_ || paused_) break;
    if (untilHead && headEnded_) break;
    curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
  }
  // With data still buffered this reports success even if the transfer has failed. The failure
  // surfaces on the call that finds the buffer empty.
  return buffer_.empty() && done_ ? result_ == CURLE_OK : true;
}

}  // namespace fetch
