/*
 * Opens the local side of a tunnelled connection and pumps bytes both ways between it and the
 * tunnel stream. DialLocal either runs a caller-supplied dial function on a thread pool and adopts
 * the file descriptor it returns, or connects over TCP to a loopback port under a deadline. Relay
 * first writes any early bytes to the local side, then runs one copy coroutine per direction. A
 * shared Pair closes both streams when either direction fails, while a clean end of input is
 * passed on as a half-close.
 */
#include "connecttunnel/relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace connecttunnel {
namespace {

using tcp = asio::ip::tcp;
using generic = asio::generic::stream_protocol;

// A socket from the dialer, closed unless taken: the coroutine that asked for
// it may be gone by the time the dialer returns.
struct DialedFd {
  int fd = -1;
  ~DialedFd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over and disarms the destructor.
  int Take() { return std::exchange(fd, -1); }
};

asio::awaitable<core::Result<std::shared_ptr<DialedFd>>> dialOnPool(asio::thread_pool& pool,
                                                                    std::function<core::Result<int>()> dial) {
  // Exceptions from the dial function become a failed Result instead of leaving the coroutine on
  // the pool.
  auto run = [dial = std::move(dial)]() -> asio::awaitable<core::Result<std::shared_ptr<DialedFd>>> {
    core::Result<int> fd = core::Fail("the local dialer failed");
    try {
      fd = dial();
    } catch (const std::exception& e) {
      fd = core::Fail(std::string("the local dialer failed: ") + e.what());
    }
    if (!fd) co_return std::unexpected(std::move(fd.error()));
    // The descriptor goes into the holder at once, so it is closed if nobody takes it.
    auto held = std::make_shared<DialedFd>();
    held->fd = *fd;
    co_return held;
  };
  // Spawned on the pool's executor so a blocking dial does not run on ex.
  auto out = co_await asio::co_spawn(pool.get_executor(), std::move(run), asio::use_awaitable);
  co_return out;
}

}  // namespace

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> DialLocal(asio::any_io_executor ex,
                                                                     const LocalTarget& target,
                                                                     std::chrono::milliseconds limit) {
  // This path needs both a dial function and a pool; otherwise the loopback TCP port is used.
  if (target.dial && target.pool) {
    auto held = co_await dialOnPool(*target.pool, target.dial);
    if (!held) co_return std::unexpected(std::move(held.error()));
    int fd = (*held)->Take();
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // getsockname checks that the descriptor is a socket and gives its address family for assign.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) ::close(fd);
      co_return core::Fail("the local dialer gave no socket");
    }
    generic::socket socket(ex);
    error_code ec;
    // Protocol 0 with the socket's own family, so any stream socket the dialer returns fits the
    // generic type.
    socket.assign(generic(addr.ss_family, 0), fd, ec);
    if (ec) {
      ::close(fd);
      co_return core::Fail("the local dialer's socket: " + ec.message());
    }
    std::shared_ptr<ByteStream> out = std::make_shared<SocketStream<generic::socket>>(std::move(socket));
    co_return out;
  }
  tcp::socket socket(ex);
  error_code ec;
  {
    // On expiry the deadline closes the socket, which ends the pending connect. Fired is checked
    // before ec, so a timeout is reported as such rather than as an aborted connect.
    Deadline deadline(ex, limit, [&] { socket.close(); });
    tcp::endpoint local(asio::ip::address_v4::loopback(), static_cast<unsigned short>(target.port));
    co_await socket.async_connect(local, withError(ec));
    if (deadline.Fired()) co_return core::Fail("connecting to the local server timed out");
  }
  if (ec) co_return core::Fail("cannot connect to the local server: " + ec.message());
  socket.set_option(tcp::no_delay(true), ec);
  std::shared_ptr<ByteStream> out = std::make_shared<SocketStream<tcp::socket>>(std::move(socket));
  co_return out;
}

namespace {

// Shared by both directions. Fail acts only once, so the first failing direction closes both
// streams and later calls do nothing.
struct Pair {
  std::shared_ptr<ByteStream> stream, local;
  bool failed = false;
  void Fail() {
    if (failed) return;
    failed = true;
    stream->Close();
    local->Close();
  }
};

// One direction: reads `from` until its end, which is passed on as a
// half-close of `to`.
asio::awaitable<void> copy(std::shared_ptr<Pair> pair, ByteStream& from, ByteStream& to) {
  std::array<char, 16384> buf{};
  for (;;) {
    IoResult r = co_await from.ReadSome(buf);
    // eof ends only this direction; the other keeps running until its own end or failure.
    if (r.ec == asio::error::eof) {
      to.CloseWrite();
      co_return;
    }
    if (r.ec) break;
    error_code ec = co_await to.Write(std::string_view(buf.data(), r.n));
    if (ec) break;
  }
  // A read or write error closes both streams.
  pair->Fail();
}

}  // namespace

asio::awaitable<void> Relay(std::shared_ptr<ByteStream> stream, std::shared_ptr<ByteStream> local, std::string early) {
  auto pair = std::make_shared<Pair>(Pair{stream, local});
  // Early bytes go to the local side before either copy starts, so they arrive ahead of anything
  // read later from the stream.
  if (!early.empty()) {
    error_code ec = co_await local->Write(early);
    if (ec) {
      pair->Fail();
      co_return;
    }
  }
  auto ex = stream->Executor();
  auto done = std::make_shared<Signal>(ex);
  auto downDone = std::make_shared<bool>(false);
  // The local-to-stream direction runs as its own coroutine. Its handler marks it done even if it
  // threw, and closes both streams in that case.
  asio::co_spawn(ex, copy(pair, *local, *stream), [pair, done, downDone](std::exception_ptr e) {
    if (e) pair->Fail();
    *downDone = true;
    done->Notify();
  });
  // The stream-to-local direction runs inline. Relay then checks the flag before each wait, so it
  // returns only after both directions have ended and does not wait if the other is already done.
  co_await copy(pair, *stream, *local);
  while (!*downDone) co_await done->Wait();
}

}  // namespace connecttunnel
