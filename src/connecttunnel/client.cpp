/*
 * Runs one tunnel client on a single executor. Run loops over connectOnce, waiting a jittered,
 * doubling delay between attempts. Each attempt dials the server, opens a multiplexed session,
 * logs in on its first stream, then switches that control stream to encryption. Three coroutines
 * then share one Control: readLoop dispatches the server's messages, writeLoop drains the queue of
 * encrypted frames, and tickLoop sends heartbeats, enforces the pong limit and asks for the proxy
 * again. Each ReqWorkConn opens another stream that announces the run id, waits for StartWorkConn
 * and relays to the local server; phase_, runId_ and lastFailure_ carry over between attempts.
 */
#include "connecttunnel/client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <random>

#include "connecttunnel/auth.h"
#include "connecttunnel/control_cipher.h"
#include "connecttunnel/messages.h"
#include "connecttunnel/relay.h"
#include "connecttunnel/transport.h"
#include "connecttunnel/yamux_session.h"
#include "logging/logger.h"

namespace connecttunnel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The tunnel server's own shared token: empty, the tunnel token goes in the
// login's metadata instead.
constexpr std::string_view kServerToken = "";
// Limit for opening the local end of one work connection; when it runs out only that visitor's
// stream is given up, and the control connection stays up.
constexpr milliseconds kLocalDialLimit{10000};
// A proxy waiting for its answer is asked for again after this long; one the
// server refused, after the longer wait.
constexpr milliseconds kProxyRetry{20000};
constexpr milliseconds kProxyErrorRetry{30000};
// One stream is the control stream; the rest may be work connections.
constexpr size_t kMaxWorkConns = yamux::Limits{}.maxStreams - 1;

#if defined(_WIN32)
// Reported in the login's os and arch fields, chosen at compile time from the target's predefined
// macros; an architecture matching none of them reports "unknown".
constexpr const char* kOs = "windows";
#elif defined(__APPLE__)
constexpr const char* kOs = "darwin";
#else
constexpr const char* kOs = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArch = "386";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#else
constexpr const char* kArch = "unknown";
#endif

// Wall-clock seconds since the Unix epoch; this is the timestamp each privilege key is computed
// with, for the login, each ping and each work connection.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads the next message from a stream through a frame decoder (plain or
// decrypting), feeding it a piece at a time.
template <class Decoder>
asio::awaitable<core::Result<Message>> readMessage(ByteStream& stream, Decoder& decoder) {
  std::array<char, 16384> buf{};
  for (;;) {
    // A frame already buffered is returned before any read, because one read may carry several
    // messages; reading first could stall on a message that has already arrived.
    auto next = decoder.Next();
    if (!next) co_return std::unexpected(std::move(next.error()));
    // An empty optional means no whole frame is buffered yet, so the loop falls through and reads
    // more.
    if (*next) {
      auto msg = Decode(**next);
      co_return msg;
    }
    IoResult r = co_await stream.ReadSome(buf);
    if (r.ec == asio::error::eof) co_return core::Fail("the stream ended");
    if (r.ec) co_return core::Fail(r.ec.message());
    decoder.Feed(std::string_view(buf.data(), r.n));
  }
}

}  // namespace

// One connection's control stream and what runs on it.
struct Client::Control {
  // The wake signal and the tick timer run on the connection's executor, so End can interrupt both
  // loops.
  explicit Control(asio::any_io_executor ex) : wake(ex), tick(ex) {}

  std::shared_ptr<yamux::Session> session;
  std::shared_ptr<yamux::Stream> stream;
  ControlReader reader;
  ControlWriter writer;
  std::deque<std::string> outgoing;  // encrypted in the order sent
  Signal wake;
  asio::steady_timer tick;
  Clock::time_point lastPong = Clock::now();
  Clock::time_point proxyRetryAt = Clock::now();
  size_t workConns = 0;

  // Encrypting when the frame is queued keeps the cipher stream in the same order as the bytes
  // writeLoop later puts on the wire, since each Write advances the CFB state.
  void Send(const Message& m) {
    outgoing.push_back(writer.Write(ToFrame(m)));
    wake.Notify();
  }
  // Closing the session fails readLoop's pending read, and the notify and cancel let writeLoop and
  // tickLoop see Ended() at once instead of on their next wake-up.
  void End(std::string why) {
    session->Close(std::move(why));
    wake.Notify();
    tick.cancel();
  }
};

Client::Client(asio::any_io_executor ex, TunnelConfig cfg, Timings timings, asio::thread_pool* dialPool)
    : ex_(ex), cfg_(std::move(cfg)), timings_(timings), dialPool_(dialPool), retry_(ex) {}

// Each step releases one place Run can be waiting: a dial in progress, a live session whose
// readLoop is blocked, and the backoff timer. Setting stopping_ first makes each of those waits
// leave the loop when it returns.
void Client::Stop() {
  stopping_ = true;
  dialAbort_.Now();
  if (auto s = session_.lock()) s->Close("stopped");
  retry_.cancel();
}

std::string Client::scrub(std::string text) const {
  if (cfg_.Token.empty()) return text;
  // Replaces each occurrence of the token in text that goes to the log; an empty token is skipped
  // because searching for an empty string matches at every position.
  for (size_t at = text.find(cfg_.Token); at != std::string::npos; at = text.find(cfg_.Token, at)) {
    text.replace(at, cfg_.Token.size(), "[token]");
  }
  return text;
}

void Client::noteFailure(std::string_view msg, const core::Error& error) {
  std::string text = std::string(msg) + ": " + scrub(error.Text());
  // The comparison covers both the message and the error text, so a new kind of failure is logged
  // while the same one repeated on every retry is logged once; connectOnce clears lastFailure_
  // after a successful login.
  if (text == lastFailure_) return;
  lastFailure_ = text;
  logging::Warn(msg, {{"error", scrub(error.Text())}, {"server", cfg_.ServerAddr}});
}

asio::awaitable<void> Client::Run() {
  // Keeps the client alive across suspensions; runClient drops its own pointer once Run is
  // spawned.
  auto self = shared_from_this();
  std::mt19937 random{std::random_device{}()};
  milliseconds backoff = timings_.firstBackoff;
  while (!stopping_) {
    auto lived = co_await connectOnce();
    if (stopping_) break;
    // A connection that held for a while starts the delays afresh; one that
    // a server keeps cutting right after the login does not.
    if (lived >= timings_.maxBackoff) backoff = timings_.firstBackoff;
    // 80% to 120% of the current step, so that many clients cut off at once
    // do not come back at once.
    std::uniform_real_distribution<double> spread(0.8, 1.2);
    // Example: a 4000 ms step drawn at 1.1 waits 4400 ms and the next step is 8000 ms. With the
    // defaults the steps run 1000, 2000, 4000, 8000, 16000, then stay at 20000 until a connection
    // lives 20 s.
    auto delay = milliseconds(int64_t(double(backoff.count()) * spread(random)));
    backoff = std::min(backoff * 2, timings_.maxBackoff);
    // Stop cancels this timer, so the wait ends at once and the loop condition sees stopping_.
    retry_.expires_after(delay);
    error_code ignored;
    co_await retry_.async_wait(withError(ignored));
  }
}

asio::awaitable<std::chrono::steady_clock::duration> Client::connectOnce() {
  Endpoint endpoint{cfg_.ServerAddr, cfg_.ServerPort, cfg_.Transport, cfg_.CAFile};
  // Passing dialAbort_ lets Stop cut a dial or handshake that would otherwise last the full
  // loginLimit.
  auto conn = co_await Dial(ex_, endpoint, timings_.loginLimit, dialAbort_);
  // A dial cut short by Stop also returns, so stopping_ is checked first and the cut is not logged
  // as a failure.
  if (stopping_) co_return Clock::duration::zero();
  if (!conn) {
    noteFailure("connecttunnel: cannot reach the tunnel server", conn.error());
    co_return Clock::duration::zero();
  }
  auto control = std::make_shared<Control>(ex_);
  control->session = yamux::Session::Start(*conn);
  // Held weakly so Stop can close the current session without keeping a finished one alive.
  session_ = control->session;
  auto loggedIn = co_await login(control);
  if (!loggedIn) {
    control->End("login failed");
    if (!stopping_) noteFailure("connecttunnel: login failed", loggedIn.error());
    co_return Clock::duration::zero();
  }
  // Kept for work connections and for the next login, which presents it again.
  runId_ = *loggedIn;
  auto since = Clock::now();
  lastFailure_.clear();
  logging::Info("connecttunnel: connected to the tunnel server", {{"server", cfg_.ServerAddr}, {"run_id", runId_}});

  // Restarted here so that the time spent in login does not count against the first heartbeat
  // limit.
  control->lastPong = Clock::now();
  // Queued before the loops start; writeLoop sends it as soon as it first runs.
  sendNewProxy(*control);
  // The handler acts only on an exception, and then closes the whole control so that the other
  // coroutines finish too.
  auto onEnd = [control](std::exception_ptr e) {
    if (e) control->End("internal error");
  };
  asio::co_spawn(ex_, writeLoop(control), onEnd);
  asio::co_spawn(ex_, tickLoop(control), onEnd);
  // readLoop returns only when the connection is done, giving the reason; End then also stops the
  // writer and the ticker.
  std::string why = co_await readLoop(control);
  control->End(why);
  // A proxy that was never registered stays kNone, so the status reads connecting rather than
  // reconnecting.
  if (phase_ != ProxyPhase::kNone) phase_ = ProxyPhase::kClosed;
  if (!stopping_) {
    logging::Warn("connecttunnel: the tunnel connection was lost", {{"error", scrub(why)}, {"server", cfg_.ServerAddr}});
  }
  // Every failed attempt above returns zero, so Run resets the backoff only after a connection
  // that really held.
  co_return Clock::now() - since;
}

asio::awaitable<core::Result<std::string>> Client::login(std::shared_ptr<Control> control) {
  auto stream = control->session->Open();
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  control->stream = *stream;

  // The same seconds feed both the privilege key and the timestamp field, so the key and the
  // stated time agree.
  int64_t now = unixNow();
  Login login{
      .version = kClientVersion,
      .os = kOs,
      .arch = kArch,
      .privilegeKey = PrivilegeKey(kServerToken, now),
      .timestamp = now,
      .runId = runId_,
      .metas = {{kTokenMeta, cfg_.Token}},
      .poolCount = 1,
  };
  // Sent in clear, because the writer does not encrypt until StartEncrypting below.
  std::string hello = control->writer.Write(ToFrame(login));
  error_code ec = co_await control->stream->Write(hello);
  if (ec) co_return core::Fail("sending the login: " + (control->session->Ended() ? control->session->Why() : ec.message()));

  // On expiry the session is closed, which fails the pending read; Fired() then tells a timeout
  // apart from a broken stream.
  Deadline deadline(ex_, timings_.loginLimit, [control] { control->End("no login answer in time"); });
  auto answer = co_await readMessage(*control->stream, control->reader);
  deadline.Disarm();
  if (!answer) {
    if (deadline.Fired()) {
      co_return core::Fail("no login answer within " + std::to_string(timings_.loginLimit.count()) + " ms");
    }
    // A session closed by Stop or by the peer reports its own reason instead of the read error.
    if (control->session->Ended()) co_return core::Fail(control->session->Why());
    co_return core::Fail("reading the login answer: " + answer.error().Text());
  }
  auto* resp = std::get_if<LoginResp>(&*answer);
  if (!resp) co_return core::Fail("the tunnel server answered the login with another message");
  if (!resp->error.empty()) co_return core::Fail("the tunnel server refused the login: " + resp->error);

  // Both directions switch only after the plain LoginResp has been consumed. Bytes the server sent
  // after it are already encrypted, and StartDecrypting replays them through the cipher.
  std::string key = ControlKey(kServerToken);
  control->reader.StartDecrypting(key);
  if (auto ok = control->writer.StartEncrypting(key); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return resp->runId;
}

void Client::sendNewProxy(Control& control) {
  // The proxy is named after the subdomain, and readLoop matches answers by that name.
  control.Send(NewProxy{.proxyName = cfg_.Subdomain, .proxyType = "http", .subdomain = cfg_.Subdomain});
  phase_ = ProxyPhase::kWaitStart;
  // tickLoop sends NewProxy again if no answer has arrived by this time.
  control.proxyRetryAt = Clock::now() + kProxyRetry;
}

asio::awaitable<std::string> Client::readLoop(std::shared_ptr<Control> control) {
  auto self = shared_from_this();
  for (;;) {
    auto msg = co_await readMessage(*control->stream, control->reader);
    // Checked before the read result so that a reason given to End, such as a heartbeat timeout,
    // wins over the read error it caused.
    if (control->session->Ended()) co_return control->session->Why();
    if (!msg) co_return "control stream: " + msg.error().Text();
    // Messages of any type not handled below are read and dropped.
    if (auto* r = std::get_if<NewProxyResp>(&*msg)) {
      // Answers for another name, or ones arriving when no request is pending, such as a late
      // reply to an earlier retry, are ignored so they cannot change the phase.
      if (r->proxyName != cfg_.Subdomain || phase_ != ProxyPhase::kWaitStart) continue;
      if (!r->error.empty()) {
        phase_ = ProxyPhase::kStartError;
        // On refusal the client waits the longer interval, closes the proxy on the server and lets
        // tickLoop ask again.
        control->proxyRetryAt = Clock::now() + kProxyErrorRetry;
        control->Send(CloseProxy{.proxyName = cfg_.Subdomain});
        logging::Warn("connecttunnel: the tunnel server refused the proxy",
                      {{"error", scrub(r->error)}, {"subdomain", cfg_.Subdomain}});
        continue;
      }
      phase_ = ProxyPhase::kRunning;
      logging::Info("connecttunnel: proxy running", {{"remote_addr", r->remoteAddr}});
    } else if (std::holds_alternative<ReqWorkConn>(*msg)) {
      // Each request gets one new stream, subject to the work connection cap.
      startWorkConn(control);
    } else if (auto* p = std::get_if<Pong>(&*msg)) {
      // Any Pong counts toward the heartbeat, even one carrying an error, which then ends the
      // connection.
      control->lastPong = Clock::now();
      if (!p->error.empty()) co_return "the tunnel server refused the heartbeat: " + scrub(p->error);
    }
  }
}

asio::awaitable<void> Client::writeLoop(std::shared_ptr<Control> control) {
  auto self = shared_from_this();
  while (!control->session->Ended()) {
    // With nothing queued, the loop waits for Send or End to notify; End's notify lets it see
    // Ended() and exit.
    if (control->outgoing.empty()) {
      co_await control->wake.Wait();
      continue;
    }
    // Popped before the write is awaited, so frames queued meanwhile go behind it and the wire
    // order matches the cipher order.
    std::string bytes = std::move(control->outgoing.front());
    control->outgoing.pop_front();
    error_code ec = co_await control->stream->Write(bytes);
    if (ec) {
      // A failed write ends the whole control, which also stops readLoop.
      control->End("control stream: " + ec.message());
      break;
    }
  }
}

asio::awaitable<void> Client::tickLoop(std::shared_ptr<Control> control) {
  auto self = shared_from_this();
  // Fine enough for every timing here; shorter when tests shorten them.
  milliseconds step = std::min({milliseconds(1000), timings_.heartbeat, timings_.heartbeatLimit});
  // With the defaults the tick is min(1000, 30000, 90000) = 1000 ms, so the first Ping goes out
  // after about 30 ticks.
  auto nextPing = Clock::now() + timings_.heartbeat;
  while (!control->session->Ended()) {
    control->tick.expires_after(step);
    error_code ignored;
    // End cancels this wait, so a closed session is noticed at once.
    co_await control->tick.async_wait(withError(ignored));
    if (control->session->Ended()) break;
    auto now = Clock::now();
    // Example with the defaults: if the last Pong came 90001 ms ago the connection ends, even
    // though Pings keep going out.
    if (now - control->lastPong > timings_.heartbeatLimit) {
      control->End("no heartbeat answer within " + std::to_string(timings_.heartbeatLimit.count()) + " ms");
      break;
    }
    if (now >= nextPing) {
      int64_t ts = unixNow();
      control->Send(Ping{.privilegeKey = PrivilegeKey(kServerToken, ts), .timestamp = ts});
      nextPing = now + timings_.heartbeat;
    }
    // Only a pending or refused proxy is asked for again; a running one is left alone.
    bool waiting = phase_ == ProxyPhase::kWaitStart || phase_ == ProxyPhase::kStartError;
    if (waiting && now >= control->proxyRetryAt) sendNewProxy(*control);
  }
}

void Client::startWorkConn(const std::shared_ptr<Control>& control) {
  // Above the cap the request is dropped, as it is when Open fails.
  if (control->workConns >= kMaxWorkConns) return;
  auto stream = control->session->Open();
  if (!stream) return;
  // Counted before spawning and uncounted in the completion handler, which runs however workConn
  // ends, exceptions included.
  ++control->workConns;
  asio::co_spawn(ex_, workConn(*stream), [control](std::exception_ptr) { --control->workConns; });
}

asio::awaitable<void> Client::workConn(std::shared_ptr<ByteStream> stream) {
  auto self = shared_from_this();
  int64_t ts = unixNow();
  // A work stream uses plain frames; only the control stream is encrypted.
  std::string hello =
      Encode(NewWorkConn{.runId = runId_, .privilegeKey = PrivilegeKey(kServerToken, ts), .timestamp = ts});
  error_code ec = co_await stream->Write(hello);
  if (ec) co_return;
  // Pooled streams may wait long for a visitor: no time limit here.
  FrameDecoder decoder;
  auto msg = co_await readMessage(*stream, decoder);
  if (!msg) co_return;
  auto* start = std::get_if<StartWorkConn>(&*msg);
  if (!start) co_return;
  if (!start->error.empty()) {
    logging::Warn("connecttunnel: the tunnel server refused a work connection", {{"error", scrub(start->error)}});
    co_return;
  }
  // A start for another proxy name is not relayed.
  if (start->proxyName != cfg_.Subdomain) co_return;
  LocalTarget target{cfg_.LocalPort, cfg_.DialLocal, dialPool_};
  // The local server is dialled only once a visitor is assigned, so idle pooled streams hold no
  // local connection.
  auto local = co_await DialLocal(ex_, target, kLocalDialLimit);
  if (!local) {
    noteFailure("connecttunnel: cannot reach the local server", local.error());
    co_return;
  }
  // Bytes the decoder read past StartWorkConn already belong to the visitor and are relayed first.
  co_await Relay(stream, *local, decoder.TakeRest());
}

}  // namespace connecttunnel
