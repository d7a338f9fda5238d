// What the tunnel's layers have in common: an ordered byte stream read and
// written by coroutines on one io_context thread, and closed at once from
// that thread (pending reads and writes then fail). A TCP socket, TLS, a
// websocket and a yamux stream all look like this to the layer above.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <string_view>

namespace connecttunnel {

namespace asio = boost::asio;
using boost::system::error_code;

// Errors come back in an error_code, never as an exception. (Awaited tuples
// are not unpacked with structured bindings: GCC 12 destroys them twice.)
inline auto withError(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

struct IoResult {
  error_code ec;
  size_t n = 0;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Some bytes, at least one; asio::error::eof at the clean end.
  virtual asio::awaitable<IoResult> ReadSome(std::span<char> buf) = 0;
  // All of `bytes`. One write at a time per stream.
  virtual asio::awaitable<error_code> Write(std::string_view bytes) = 0;
  // Ends the stream both ways at once; pending reads and writes fail.
  virtual void Close() = 0;
  // Ends our direction only (a FIN), where the stream has such a thing.
  virtual void CloseWrite() {}
  virtual asio::any_io_executor Executor() = 0;
};

// A socket (TCP or any connected stream socket) as a ByteStream.
template <class Socket>
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<IoResult> ReadSome(std::span<char> buf) override {
    IoResult r;
    r.n = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), withError(r.ec));
    co_return r;
  }
  asio::awaitable<error_code> Write(std::string_view bytes) override {
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), withError(ec));
    co_return ec;
  }
  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }
  void CloseWrite() override {
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
  }
  asio::any_io_executor Executor() override { return socket_.get_executor(); }
  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

// A ByteStream in the shape Asio's stream wrappers want of the layer under
// them (asio::ssl::stream over a websocket, for one).
class AsioStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = AsioStream;

  explicit AsioStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)), executor_(inner_->Executor()) {}

  executor_type get_executor() { return executor_; }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  ByteStream& inner() { return *inner_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          asio::mutable_buffer first = *asio::buffer_sequence_begin(b);
          std::span<char> span(static_cast<char*>(first.data()), first.size());
          start(inner_->ReadSome(span), std::move(handler));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, const Buffers& b) {
          asio::const_buffer first = *asio::buffer_sequence_begin(b);
          start(writeAll(std::string_view(static_cast<const char*>(first.data()), first.size())), std::move(handler));
        },
        token, buffers);
  }

 private:
  asio::awaitable<IoResult> writeAll(std::string_view bytes) {
    IoResult r{co_await inner_->Write(bytes), bytes.size()};
    if (r.ec) r.n = 0;
    co_return r;
  }

  // Runs the inner operation and completes the handler on its own executor.
  template <class Handler>
  void start(asio::awaitable<IoResult> op, Handler handler) {
    auto inner = inner_;  // keeps the layer alive while the operation runs
    asio::co_spawn(executor_, std::move(op),
                   [inner, handler = std::move(handler)](std::exception_ptr e, IoResult r) mutable {
                     if (e) r = IoResult{asio::error::fault, 0};
                     auto ex = asio::get_associated_executor(handler, inner->Executor());
                     asio::dispatch(ex, [handler = std::move(handler), r]() mutable { std::move(handler)(r.ec, r.n); });
                   });
  }

  std::shared_ptr<ByteStream> inner_;
  executor_type executor_;
};

// Wakes every coroutine waiting on it; they then look again at what they
// wait for. Single-threaded use: nothing happens between a check and a wait.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> Wait() {
    error_code ignored;
    co_await timer_.async_wait(withError(ignored));
  }
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// Runs `action` once when the time is up, unless disarmed or destroyed
// first. The action usually closes a stream: whatever waits on it fails.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& ex, std::chrono::steady_clock::duration limit, std::function<void()> action)
      : state_(std::make_shared<State>(std::move(action))), timer_(ex, limit) {
    timer_.async_wait([state = state_](error_code ec) {
      if (ec || !state->armed) return;
      state->fired = true;
      state->armed = false;
      state->action();
    });
  }
  ~Deadline() { Disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void Disarm() {
    state_->armed = false;
    timer_.cancel();
  }
  bool Fired() const { return state_->fired; }

 private:
  struct State {
    explicit State(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    bool armed = true;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// Ends, from outside, a step that is waiting (a dial, say): the step
// registers what ends it for as long as it runs; Now() runs that, and marks
// the abort for steps that have not started yet.
class Abort {
 public:
  void Now() {
    requested_ = true;
    if (auto action = std::exchange(action_, nullptr)) action();
  }
  bool Requested() const { return requested_; }

  class Registration {
   public:
    explicit Registration(Abort& abort) : abort_(abort) {}
    ~Registration() { abort_.action_ = nullptr; }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    Abort& abort_;
  };
  [[nodiscard]] Registration While(std::function<void()> action) {
    action_ = std::move(action);
    return Registration(*this);
  }

 private:
  std::function<void()> action_;
  bool requested_ = false;
};

}  // namespace connecttunnel
