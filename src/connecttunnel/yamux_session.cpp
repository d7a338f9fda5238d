/*
 * Connects a yamux Core, which handles bytes only, to a transport through two coroutines on the
 * transport's executor. readLoop passes incoming bytes to the core, and writeLoop writes the
 * core's outbox to the transport. Each Stream reads and writes through the same core. Every change
 * calls changed(), which notifies the one Signal that both loops and any stream read or write wait
 * on. Each waiter checks its condition again after it wakes. Close sets ended_ once and closes the
 * transport, and after that every loop and stream returns an error.
 */
#include "connecttunnel/yamux_session.h"

#include <array>

#include <boost/asio/detached.hpp>

namespace connecttunnel::yamux {
namespace {

error_code aborted() { return asio::error::connection_aborted; }
error_code resetError() { return asio::error::connection_reset; }

}  // namespace

Session::Session(std::shared_ptr<ByteStream> transport, Limits limits)
    : transport_(std::move(transport)), core_(limits), signal_(transport_->Executor()) {}

std::shared_ptr<Session> Session::Start(std::shared_ptr<ByteStream> transport, Limits limits) {
  std::shared_ptr<Session> s(new Session(std::move(transport), limits));
  auto ex = s->transport_->Executor();
  // A loop that returns normally has already closed the session or left that to the other loop, so
  // only an exception needs handling here.
  auto onEnd = [s](std::exception_ptr e) {
    if (e) s->Close("internal error");
  };
  asio::co_spawn(ex, s->readLoop(), onEnd);
  asio::co_spawn(ex, s->writeLoop(), onEnd);
  return s;
}

void Session::Close(std::string why) {
  // The first reason is kept. Later calls do nothing, including the ones the loops make on their
  // way out.
  if (ended_) return;
  ended_ = true;
  why_ = std::move(why);
  transport_->Close();
  changed();
}

core::Result<std::shared_ptr<Stream>> Session::Open() {
  if (ended_) return core::Fail("tunnel session has ended: " + why_);
  auto id = core_.Open();
  if (!id) return std::unexpected(std::move(id.error()));
  changed();
  return std::make_shared<Stream>(shared_from_this(), *id);
}

// The loops run as members but hold the session themselves: a session ends
// only when its loops have.
asio::awaitable<void> Session::readLoop() {
  auto self = shared_from_this();
  std::array<char, 16384> buf{};
  while (!ended_) {
    // This is backpressure. While the outbox holds kOutboxLimit bytes or unread data reaches
    // kReceiveBudget, nothing is read from the transport, so the server's writes stall in the
    // socket.
    while (!ended_ && (core_.OutboxBytes() >= kOutboxLimit || core_.Buffered() >= kReceiveBudget)) {
      co_await signal_.Wait();
    }
    if (ended_) break;
    IoResult r = co_await transport_->ReadSome(buf);
    // Close may have run during the read, and the data is then dropped.
    if (ended_) break;
    if (r.ec) {
      Close(r.ec == asio::error::eof ? "the tunnel server closed the connection" : "read: " + r.ec.message());
      break;
    }
    core_.Receive(std::string_view(buf.data(), r.n));
    changed();
    if (core_.PeerWentAway()) {
      Close("the tunnel server went away");
      break;
    }
    // After a protocol error the writer sends the GoAway, then ends the session.
    if (core_.Failed()) break;
  }
}

asio::awaitable<void> Session::writeLoop() {
  auto self = shared_from_this();
  while (!ended_) {
    // Failed is checked only once the outbox is empty, so the GoAway queued by the core goes out
    // before the transport closes.
    if (core_.OutboxBytes() == 0) {
      if (core_.Failed()) {
        Close("protocol error: " + core_.Failure());
        break;
      }
      co_await signal_.Wait();
      continue;
    }
    std::string out = core_.TakeOutbox();
    error_code ec = co_await transport_->Write(out);
    if (ended_) break;
    if (ec) {
      Close("write: " + ec.message());
      break;
    }
    changed();
  }
}

Stream::Stream(std::shared_ptr<Session> session, uint32_t id) : session_(std::move(session)), id_(id) {}

// Release resets the stream unless both sides finished, and the notify wakes the writer to send
// that RST.
Stream::~Stream() {
  session_->core_.Release(id_);
  session_->changed();
}

asio::awaitable<IoResult> Stream::ReadSome(std::span<char> buf) {
  Session& s = *session_;
  for (;;) {
    if (s.ended_ || s.core_.Ended()) co_return IoResult{aborted(), 0};
    auto st = s.core_.State(id_);
    if (!st || st->reset) co_return IoResult{resetError(), 0};
    if (st->readable > 0 && !buf.empty()) {
      // This is measured before Read. If the budget was full, the reader is waiting and must be
      // woken once this read frees room.
      bool overBudget = s.core_.Buffered() >= Session::kReceiveBudget;
      size_t before = s.core_.OutboxBytes();
      size_t n = s.core_.Read(id_, buf);
      // A window update to send, or room for the reader again.
      if (s.core_.OutboxBytes() != before || overBudget) s.changed();
      co_return IoResult{{}, n};
    }
    if (st->eof) co_return IoResult{asio::error::eof, 0};
    co_await s.signal_.Wait();
  }
}

asio::awaitable<error_code> Stream::Write(std::string_view bytes) {
  Session& s = *session_;
  while (!bytes.empty()) {
    if (s.ended_ || s.core_.Ended()) co_return aborted();
    auto st = s.core_.State(id_);
    if (!st || st->reset) co_return resetError();
    if (st->writeClosed) co_return asio::error::broken_pipe;
    if (st->sendWindow == 0 || s.core_.OutboxBytes() >= Session::kOutboxLimit) {
      co_await s.signal_.Wait();
      continue;
    }
    bytes.remove_prefix(s.core_.Write(id_, bytes));
    s.changed();
  }
  co_return error_code{};
}

void Stream::Close() {
  session_->core_.Reset(id_);
  session_->changed();
}

void Stream::CloseWrite() {
  session_->core_.CloseWrite(id_);
  session_->changed();
}

asio::any_io_executor Stream::Executor() { return session_->transport_->Executor(); }

}  // namespace connecttunnel::yamux
