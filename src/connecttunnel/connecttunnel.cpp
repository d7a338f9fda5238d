/*
 * Runs a Client on its own thread with a private io_context and exposes it through a Handle. Start
 * validates the settings and Runner spawns runClient; the two share a Shared block whose mutex
 * guards the stop flag, the executor and a weak client. The status is an atomic pointer to string
 * literals that pollStatus refreshes from the proxy phase. Stop posts Client::Stop onto the
 * client's executor when one is published, and the destructor stops and joins.
 */
#include "connecttunnel/connecttunnel.h"

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>
#include <thread>

#include "connecttunnel/client.h"

namespace connecttunnel {
namespace {

// Go's %q: the text in double quotes, with quotes, backslashes, control
// characters and bytes that are not UTF-8 escaped.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
      continue;
    }
    // A whole UTF-8 sequence stays as it is.
    size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (c >= 0xf5) len = 0;
    // Kept only if the sequence fits and each following byte is a continuation byte (10xxxxxx);
    // for example c3 a9 stays, while a lone c3 at the end becomes \xc3.
    bool whole = len > 0 && i + len <= s.size();
    for (size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (whole) {
      out.append(s.substr(i, len));
      i += len - 1;
      continue;
    }
    // Any other byte, such as 0x01 or 0x7f, becomes \x followed by two lowercase hex digits: 0x01
    // gives \x01.
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  out += '"';
  return out;
}

// A refused proxy and a lost connection both read as reconnecting; the trailing return covers
// values outside the enum.
const char* statusOf(ProxyPhase phase) {
  switch (phase) {
    case ProxyPhase::kRunning: return "connected";
    case ProxyPhase::kClosed:
    case ProxyPhase::kStartError: return "reconnecting";
    case ProxyPhase::kNone:
    case ProxyPhase::kWaitStart: return "connecting";
  }
  return "connecting";
}

// What the handle and the client's thread share.
struct Shared {
  // Points only at string literals, so a reader on another thread never sees a freed string.
  std::atomic<const char*> status{"connecting"};
  std::mutex mu;  // guards the three below
  bool stopRequested = false;
  std::optional<asio::any_io_executor> ex;  // while the thread runs its io_context
  std::weak_ptr<Client> client;
};

asio::awaitable<void> pollStatus(std::shared_ptr<Client> client, std::shared_ptr<Shared> shared,
                                 std::shared_ptr<bool> ended, std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!*ended) {
    // The phase is read on the client's thread; only the atomic status crosses over to the
    // handle's thread.
    shared->status = statusOf(client->Phase());
    timer.expires_after(every);
    error_code ignored;
    co_await timer.async_wait(withError(ignored));
  }
}

// The client's thread: its own io_context, and a thread for the local
// dialer when one is configured (it may block). Both end before this returns.
void runClient(std::shared_ptr<Shared> shared, TunnelConfig cfg, Timings timings) {
  asio::io_context io;
  std::optional<asio::thread_pool> dialPool;
  // Created only when DialLocal is set, since that callback may block and must not run on the io
  // thread.
  if (cfg.DialLocal) dialPool.emplace(1);
  auto client = std::make_shared<Client>(io.get_executor(), std::move(cfg), timings, dialPool ? &*dialPool : nullptr);
  {
    std::lock_guard lock(shared->mu);
    // Publishing the executor under the same lock as Stop's check means a Stop either shows up
    // here as the flag or finds the executor to post to.
    if (shared->stopRequested) {
      shared->status = "stopped";
      return;
    }
    shared->ex = io.get_executor();
    shared->client = client;
  }
  auto ended = std::make_shared<bool>(false);
  // When Run ends, ended stops the polling and io.stop drops whatever is still pending.
  asio::co_spawn(io, client->Run(), [&io, shared, ended, client](std::exception_ptr) {
    *ended = true;
    shared->status = "stopped";
    // What is still pending (relays of the closed connection) is dropped
    // with the io_context.
    io.stop();
  });
  asio::co_spawn(io, pollStatus(client, shared, ended, timings.statusPoll), asio::detached);
  // From here the client lives only in the coroutines and the completion handler.
  client.reset();
  io.run();
  {
    std::lock_guard lock(shared->mu);
    // Cleared before the io_context is destroyed, so a later Stop posts nowhere.
    shared->ex.reset();
  }
  // Stopped and joined so that a blocked dial thread ends before this returns.
  if (dialPool) {
    dialPool->stop();
    dialPool->join();
  }
  shared->status = "stopped";
}

class Runner final : public Handle {
 public:
  Runner(TunnelConfig cfg, Timings timings) : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread(runClient, shared_, std::move(cfg), timings);
  }
  ~Runner() override {
    Stop();
    thread_.join();
  }

  std::string Status() const override {
    const char* s = shared_->status.load();
    // A null or empty pointer reads as connecting.
    return s && *s ? s : "connecting";
  }

  void Stop() override {
    std::lock_guard lock(shared_->mu);
    shared_->stopRequested = true;
    // Before the thread publishes its executor, or after it has finished, only the flag is set;
    // runClient checks it before running.
    if (shared_->ex) {
      asio::post(*shared_->ex, [client = shared_->client] {
        if (auto c = client.lock()) c->Stop();
      });
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

core::Result<void> Validate(const TunnelConfig& cfg) {
  if (cfg.ServerAddr.empty()) return core::Fail("connecttunnel: ServerAddr is required");
  if (cfg.ServerPort <= 0) return core::Fail("connecttunnel: ServerPort must be positive");
  if (cfg.Token.empty()) return core::Fail("connecttunnel: Token is required");
  if (cfg.Subdomain.empty()) return core::Fail("connecttunnel: Subdomain is required");
  if (cfg.LocalPort <= 0) return core::Fail("connecttunnel: LocalPort must be positive");
  // An empty Transport is accepted, and the comparisons are case-sensitive, so "TCP" is refused.
  if (cfg.Transport != "" && cfg.Transport != "tcp" && cfg.Transport != "wss" && cfg.Transport != "websocket") {
    return core::Fail("connecttunnel: unsupported Transport " + quote(cfg.Transport) + " (want \"tcp\" or \"wss\")");
  }
  return {};
}

core::Result<std::shared_ptr<Handle>> Start(TunnelConfig cfg, Timings timings) {
  if (auto ok = Validate(cfg); !ok) return std::unexpected(std::move(ok.error()));
  try {
    return std::make_shared<Runner>(std::move(cfg), timings);
  } catch (const std::system_error& e) {
    return core::Fail(std::string("connecttunnel: cannot start the client thread: ") + e.what());
  }
}

}  // namespace connecttunnel
