/*
 * Turns a connected ByteStream into a websocket byte stream. Upgrade writes the request, reads
 * until the blank line ending the answer's head, checks it, and hands any bytes read past the head
 * to Stream's FrameReader. Stream::ReadSome first serves leftover data, then handles decoded
 * events, and reads the inner stream in 16 KiB chunks only when no event is ready. Outgoing frames
 * go through send, which uses writing_ and the writable_ signal to keep a pong from a reader from
 * interleaving with a data write. Close marks the stream closed, closes the inner stream and wakes
 * any waiting sender.
 */
#include "connecttunnel/websocket_stream.h"

#include <array>
#include <cstring>

#include "connecttunnel/websocket.h"
#include "crypto/primitives.h"

namespace connecttunnel::websocket {
namespace {

// Every FrameReader error reaches callers as this single error code.
error_code protocolError() { return make_error_code(boost::system::errc::protocol_error); }

class Stream final : public ByteStream {
 public:
  Stream(std::shared_ptr<ByteStream> inner, std::string_view leftover)
      : inner_(std::move(inner)), writable_(inner_->Executor()) {
    // Bytes read together with the upgrade answer's head are already frame bytes.
    reader_.Feed(leftover);
  }

  asio::awaitable<IoResult> ReadSome(std::span<char> buf) override {
    for (;;) {
      // Data left from an earlier event is served before anything else. A data event can be larger
      // than the caller's buffer.
      if (!pending_.empty() && !buf.empty()) {
        size_t n = std::min(buf.size(), pending_.size());
        std::memcpy(buf.data(), pending_.data(), n);
        pending_.erase(0, n);
        co_return IoResult{{}, n};
      }
      // The close check comes after pending, so data received before a close frame or Close is
      // still returned. After that, every read reports eof.
      if (closed_) co_return IoResult{asio::error::eof, 0};
      auto event = reader_.Next();
      if (!event) co_return IoResult{protocolError(), 0};
      if (*event) {
        auto& e = **event;
        switch (e.kind) {
          case FrameReader::Event::Kind::kData:
            pending_ = std::move(e.bytes);
            break;
          case FrameReader::Event::Kind::kPing: {
            // The pong echoes the ping's payload. The read waits until the pong is written, and a
            // write error ends the read.
            error_code ec = co_await send(Opcode::kPong, e.bytes);
            if (ec) co_return IoResult{ec, 0};
            break;
          }
          case FrameReader::Event::Kind::kPong:
            break;
          case FrameReader::Event::Kind::kClose:
            // Nothing more is read from the inner stream after a close frame.
            closed_ = true;
            break;
        }
        continue;
      }
      IoResult r = co_await inner_->ReadSome(chunk_);
      if (r.ec) co_return r;
      reader_.Feed(std::string_view(chunk_.data(), r.n));
    }
  }

  asio::awaitable<error_code> Write(std::string_view bytes) override {
    // The whole buffer goes out as a single binary frame.
    return send(Opcode::kBinary, bytes);
  }

  void Close() override {
    closed_ = true;
    inner_->Close();
    writable_.Notify();
  }
  asio::any_io_executor Executor() override { return inner_->Executor(); }

 private:
  // One frame at a time on the inner stream: a pong may be due while data is
  // being written.
  asio::awaitable<error_code> send(Opcode op, std::string_view payload) {
    while (writing_ && !closed_) co_await writable_.Wait();
    // closed_ is checked again after waiting, because Close wakes waiters to make them give up.
    if (closed_) co_return asio::error::operation_aborted;
    // Each frame gets a fresh random mask. A failure to get random bytes is reported as io_error.
    auto mask = crypto::RandomBytes(4);
    if (!mask) co_return make_error_code(boost::system::errc::io_error);
    std::array<unsigned char, 4> m{};
    std::memcpy(m.data(), mask->data(), 4);
    std::string frame = ClientFrame(op, payload, m);
    // writing_ is held across the inner write. Notify then lets one waiting sender go on.
    writing_ = true;
    error_code ec = co_await inner_->Write(frame);
    writing_ = false;
    writable_.Notify();
    co_return ec;
  }

  std::shared_ptr<ByteStream> inner_;
  FrameReader reader_;
  std::string pending_;
  std::array<char, 16384> chunk_{};
  bool closed_ = false;
  bool writing_ = false;
  Signal writable_;
};

}  // namespace

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> Upgrade(std::shared_ptr<ByteStream> inner,
                                                                   std::string host) {
  auto key = NewKey();
  if (!key) co_return std::unexpected(std::move(key.error()));
  std::string request = UpgradeRequest(host, *key);
  error_code ec = co_await inner->Write(request);
  if (ec) co_return core::Fail("websocket upgrade: " + ec.message());
  std::string got;
  std::array<char, 1024> chunk{};
  size_t end = std::string::npos;
  // The head is read in 1 KiB pieces until the blank line appears.
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each read, so got may exceed kMaxResponseHead by up to one chunk
    // before being refused.
    if (got.size() > kMaxResponseHead) co_return core::Fail("websocket upgrade: the answer's head is too long");
    IoResult r = co_await inner->ReadSome(chunk);
    if (r.ec) co_return core::Fail("websocket upgrade: " + r.ec.message());
    got.append(chunk.data(), r.n);
  }
  // The head includes the blank line's four bytes, as CheckUpgradeResponse expects.
  std::string_view head(got.data(), end + 4);
  if (auto ok = CheckUpgradeResponse(head, *key); !ok) co_return std::unexpected(std::move(ok.error()));
  std::shared_ptr<ByteStream> ws = std::make_shared<Stream>(std::move(inner), std::string_view(got).substr(end + 4));
  co_return ws;
}

}  // namespace connecttunnel::websocket
