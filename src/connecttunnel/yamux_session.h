// The yamux session over a transport, on one io_context thread: a reader
// and a writer coroutine move bytes between the transport and the yamux
// core, and streams read and write with the core's windows as backpressure.
// Memory stays bounded: the reader waits while the outbox is full, a writer
// waits for the server's window, and the server cannot send beyond ours.
#pragma once

#include <memory>
#include <string>

#include "connecttunnel/byte_stream.h"
#include "connecttunnel/yamux.h"
#include "core/error.h"

namespace connecttunnel::yamux {

class Session;

// One stream of a session; releasing it (destruction) resets it unless both
// sides have finished.
class Stream final : public ByteStream {
 public:
  Stream(std::shared_ptr<Session> session, uint32_t id);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes as they come; asio::error::eof once the server finished and all is
  // read; connection_reset after a reset; an error once the session ended.
  asio::awaitable<IoResult> ReadSome(std::span<char> buf) override;
  // Waits for the server's window and for room in the outbox.
  asio::awaitable<error_code> Write(std::string_view bytes) override;
  // Resets the stream.
  void Close() override;
  // Half-close: FIN, no more writes.
  void CloseWrite() override;
  asio::any_io_executor Executor() override;

  uint32_t Id() const { return id_; }

 private:
  std::shared_ptr<Session> session_;
  uint32_t id_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts the reader and the writer on the transport's executor.
  static std::shared_ptr<Session> Start(std::shared_ptr<ByteStream> transport, Limits limits = {});

  core::Result<std::shared_ptr<Stream>> Open();
  // Ends the session now: the transport is closed, every stream fails.
  void Close(std::string why = "closed");
  bool Ended() const { return ended_; }
  // Why it ended: the transport's error, the server's GoAway, a protocol error.
  const std::string& Why() const { return why_; }
  // Bytes received and not yet read, over all streams.
  size_t Buffered() const { return core_.Buffered(); }

  // The outbox may hold this much before writers and the reader wait.
  static constexpr size_t kOutboxLimit = 256 * 1024;
  // Received bytes not yet read, over all streams, beyond which the reader
  // waits: each stream's window alone would allow 6 MiB times the streams.
  static constexpr size_t kReceiveBudget = 32 * 1024 * 1024;

 private:
  friend class Stream;
  Session(std::shared_ptr<ByteStream> transport, Limits limits);
  asio::awaitable<void> readLoop();
  asio::awaitable<void> writeLoop();
  void changed() { signal_.Notify(); }

  std::shared_ptr<ByteStream> transport_;
  Core core_;
  Signal signal_;
  bool ended_ = false;
  std::string why_;
};

}  // namespace connecttunnel::yamux
