#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Errors come back in an error_code instead of an exception. (Structured
// bindings over awaited tuples are avoided: GCC 12 destroys them twice.)
auto withError(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Runs f on the worker pool; the caller resumes on its own executor. One
// post each way and no coroutine of its own: this runs for every request.
template <class F>
asio::awaitable<void> runOnPool(asio::thread_pool& pool, F& f) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&pool, &f](auto handler) {
        auto back = asio::get_associated_executor(handler);
        asio::post(pool, [&f, handler = std::move(handler), back]() mutable {
          f();
          asio::post(back, std::move(handler));
        });
      },
      asio::use_awaitable);
}

// Status and message for a request that fails before it reaches the router.
// A request that could not be read: a 4xx for what the client sent, or a
// server failure with its cause.
using ReadFailure = core::Error;

ReadFailure tooLarge() { return core::Error::Http(413, "Request Entity Too Large"); }

std::optional<ReadFailure> classify(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return tooLarge();
  if (ec == bhttp::error::header_limit) return core::Error::Http(431, "Request Header Fields Too Large");
  static const auto& parseErrors = beast::error_code(bhttp::error::bad_target).category();
  if (ec.category() == parseErrors && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
    return core::Error::Http(400, "Bad Request");
  }
  return std::nullopt;  // closed, timed out or cancelled: nobody to answer
}

// Where the bytes of one admitted body go: memory while it is small and the
// budget has room, otherwise an unnamed file.
class BodySink {
 public:
  BodySink(const ServerOptions& o, std::optional<std::uint64_t> declared) : options_(o) {
    if (declared && *declared > o.memoryBodyLimit) return;
    MemoryBudget& budget = o.bodyBudget ? *o.bodyBudget : MemoryBudget::Process();
    size_t want = declared ? static_cast<size_t>(*declared) : o.memoryBodyLimit;
    lease_ = budget.Take(want);
    if (lease_) cap_ = want;
  }

  core::Result<void> Append(std::string_view bytes) {
    if (!file_ && memory_.size() + bytes.size() <= cap_) {
      memory_.append(bytes);
      return {};
    }
    if (!file_) {
      auto f = BodyFile::Create(options_.spoolDir);
      if (!f) return core::Fail(std::move(f.error()));
      file_ = std::move(*f);
      if (auto r = file_->Append(memory_); !r) return r;
      std::string().swap(memory_);
      lease_.reset();
      cap_ = 0;
    }
    return file_->Append(bytes);
  }

  std::string TakeMemory() { return std::move(memory_); }
  std::shared_ptr<const BodyFile> TakeFile() { return std::move(file_); }

 private:
  const ServerOptions& options_;
  std::optional<MemoryBudget::Lease> lease_;
  size_t cap_ = 0;
  std::string memory_;
  std::shared_ptr<BodyFile> file_;
};

// A Transfer-Encoding that another reader could frame differently: anything
// whose last coding is not chunked (the body would be read as the next
// request), chunked named more than once or an empty member (readers
// disagree on whether the body is chunked at all), and any on HTTP/1.0,
// which has no chunked coding.
template <class Fields>
bool ambiguousFraming(const bhttp::request_header<Fields>& head) {
  std::string codings;
  bool present = false;
  for (const auto& f : head) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    if (present) codings += ',';
    present = true;
    codings.append(f.value().data(), f.value().size());
  }
  if (!present) return false;
  if (head.version() < 11) return true;
  std::string_view rest = codings;
  std::string_view last;
  int chunkedCount = 0;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) return true;
    if (beast::iequals(item, "chunked")) ++chunkedCount;
    last = item;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return chunkedCount != 1 || !beast::iequals(last, "chunked");
}

constexpr size_t kBodyChunk = 64 * 1024;
constexpr size_t kLingerBytes = 8u << 20;

}  // namespace

size_t DefaultMaxConnections() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  rlim_t soft = lim.rlim_cur == RLIM_INFINITY ? (1u << 20) : std::min<rlim_t>(lim.rlim_cur, 1u << 20);
  // Descriptors for the database, the log, spooled bodies and outgoing calls.
  rlim_t reserve = std::clamp<rlim_t>(soft / 8, 32, 2048);
  return soft > reserve + 16 ? static_cast<size_t>(soft - reserve) : 16;
}

struct Server::Impl {
  struct Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;  // bytes read and not yet parsed
    std::atomic<bool> busy{false};
    bool relayed = false;  // handed over by the tunnel client, not accepted
    std::uint64_t waitKey = 0;  // its place in `waiting`, 0 when busy; under mu
    explicit Connection(tcp::socket s) : stream(std::move(s)) {}
    // Whether bytes of a next request are here, read or still in the socket.
    bool Arriving() {
      beast::error_code ec;
      return buffer.size() > 0 || stream.socket().available(ec) > 0;
    }
  };

  Impl(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        contexts(makeContexts(options.ioThreads)),
        acceptor(acceptContext),
        workers(options.workerThreads),
        outside(std::max(1u, options.outsideCalls)),
        maxConnections(options.maxConnections ? options.maxConnections : DefaultMaxConnections()) {}

  // One io_context per I/O thread: a connection lives on one of them, so
  // its handlers never run concurrently and need no strand.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (unsigned i = 0; i < std::max(1u, n); ++i) v.push_back(std::make_unique<asio::io_context>());
    return v;
  }

  const Router& router;
  ServerOptions options;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  size_t nextContext = 0;
  std::atomic<size_t> nextRelayed{0};
  // Accepting has a thread of its own: under a flood it must never wait
  // behind sessions, or the listen queue fills and the kernel drops a real
  // client's handshake (a one-second retry).
  asio::io_context acceptContext{1};
  tcp::acceptor acceptor;
  asio::thread_pool workers;
  asio::thread_pool outside;
  std::atomic<unsigned> outsideTaken{0};  // running and queued in the outside lane

  // A place in the outside lane, held until the answer has been written.
  struct OutsideSeat {
    std::atomic<unsigned>& taken;
    ~OutsideSeat() { --taken; }
  };
  // Takes a place when the lane has one; `seat` then holds it.
  bool takeOutsideSeat(std::optional<OutsideSeat>& seat) {
    unsigned cap = std::max(1u, options.outsideCalls) + options.outsideWaiting;
    unsigned n = outsideTaken.load();
    do {
      if (n >= cap) return false;
    } while (!outsideTaken.compare_exchange_weak(n, n + 1));
    seat.emplace(outsideTaken);
    return true;
  }
  size_t maxConnections;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable drained;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  // Connections idle between requests or still sending headers, oldest
  // first: the ones given up when the cap is reached.
  std::map<std::uint64_t, std::shared_ptr<Connection>> waiting;
  std::uint64_t lastWaitKey = 0;
  size_t peakConnections = 0;  // since the last surge passed; under mu
  asio::steady_timer surgeTimer{acceptContext};  // on the accept thread
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // Makes room for one more connection; false when every one is busy.
  bool admitConnection() {
    if (connections.size() < maxConnections) return true;
    if (waiting.empty()) return false;
    auto oldest = waiting.begin();
    std::shared_ptr<Connection> victim = std::move(oldest->second);
    waiting.erase(oldest);
    victim->waitKey = 0;
    asio::post(victim->stream.get_executor(), [victim] { victim->stream.close(); });
    return true;
  }

  void setWaiting(const std::shared_ptr<Connection>& conn, bool isWaiting) {
    std::lock_guard lock(mu);
    if (conn->waitKey) waiting.erase(conn->waitKey);
    conn->waitKey = 0;
    if (isWaiting) {
      conn->waitKey = ++lastWaitKey;
      waiting.emplace(conn->waitKey, conn);
    }
  }

  // Hands an accepted socket to its own thread. The connection and its
  // session are made there: memory the accept thread takes for a socket
  // lives as long as the server, and a session's memory placed between
  // such pieces could not go back to the system once a flood has passed.
  void admit(tcp::socket socket) {
    auto home = socket.get_executor();
    asio::post(home, [this, socket = std::move(socket)]() mutable { open(std::move(socket)); });
  }

  // Gives the socket its connection, or closes it when no room can be made.
  void open(tcp::socket socket, bool relayed = false) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(std::move(socket));
    conn->relayed = relayed;
    {
      std::lock_guard lock(mu);
      if (stopping || !admitConnection()) {
        conn->stream.socket().close(ec);
        return;
      }
      connections.insert(conn);
      peakConnections = std::max(peakConnections, connections.size());
    }
    asio::co_spawn(conn->stream.get_executor(), session(conn), asio::detached);
  }

  bool trusted(const std::string& ip) const {
    return std::ranges::find(options.trustedProxies, ip) != options.trustedProxies.end();
  }

  // Waits until connections are queued, then takes them all at once: under a
  // flood a round trip through the scheduler per connection would let the
  // listen queue fill and the kernel drop a real client's handshake.
  asio::awaitable<void> acceptLoop() {
    beast::error_code ec;
    acceptor.non_blocking(true, ec);
    for (;;) {
      co_await acceptor.async_wait(tcp::acceptor::wait_read, withError(ec));
      if (stopping || ec == asio::error::operation_aborted) co_return;
      for (int taken = 0; !ec && taken < 1024; ++taken) {
        asio::io_context& home = *contexts[nextContext % contexts.size()];
        tcp::socket socket(home);
        acceptor.accept(socket, ec);
        if (ec) break;
        ++nextContext;
        admit(std::move(socket));
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors and the like: pause instead of spinning.
        asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await t.async_wait(withError(ec));
        ec = {};
      }
    }
  }

  void forget(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mu);
    if (conn->waitKey) waiting.erase(conn->waitKey);
    conn->waitKey = 0;
    connections.erase(conn);
    if (connections.empty()) drained.notify_all();
    if (options.afterSurge && peakConnections >= options.surgeConnections &&
        connections.size() <= peakConnections / 4) {
      peakConnections = connections.size();
      // A flood's connections end together: report once the last of them
      // have gone, a moment after the count first fell.
      asio::post(acceptContext, [this] {
        surgeTimer.expires_after(std::chrono::seconds(1));
        surgeTimer.async_wait([this](const beast::error_code& ec) {
          if (!ec) asio::post(workers, options.afterSurge);
        });
      });
    }
  }

  // An answer the server gives itself, outside the middleware: through the
  // error handler (so it is logged), with the headers every answer carries.
  void answerFailure(Context& c, const core::Error& f) {
    for (const auto& [k, v] : options.failureHeaders) c.AddHeader(k, v);
    router.GetErrorHandler()(c, f);
  }

  // Answers a request that could not be read, through the error handler (so
  // it is logged) with the method and target as far as they were read.
  asio::awaitable<void> writeFailure(beast::tcp_stream& stream, unsigned version, ReadFailure f,
                                     const bhttp::request_parser<bhttp::buffer_body>* parser = nullptr) {
    IncomingRequest req;
    req.method = "GET";
    req.target = "/";
    if (parser && !parser->get().method_string().empty()) {
      req.method = std::string(parser->get().method_string());
      req.target = std::string(parser->get().target());
    }
    Context c(router, std::move(req));
    answerFailure(c, f);
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(c.StatusCode()), version};
    for (const auto& [k, v] : c.GetResponse().headers.All()) res.insert(k, v);
    res.body() = c.GetResponse().body;
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(options.writeTimeout);
    beast::error_code ec;
    co_await bhttp::async_write(stream, res, withError(ec));
  }

  asio::awaitable<bool> writeContinue(beast::tcp_stream& stream, unsigned version) {
    bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
    stream.expires_after(options.writeTimeout);
    beast::error_code ec;
    co_await bhttp::async_write(stream, cont, withError(ec));
    co_return !ec;
  }

  // The next read's deadline: the idle time, the whole body's ceiling, and
  // the moment the average rate would fall below the minimum.
  void setBodyDeadline(beast::tcp_stream& stream, std::chrono::steady_clock::time_point start, size_t got) const {
    auto now = std::chrono::steady_clock::now();
    auto deadline = std::min(now + options.bodyIdleTimeout, start + options.bodyTotalTimeout);
    if (options.bodyMinRate > 0) {
      auto earned = std::chrono::milliseconds(static_cast<std::int64_t>(got * 1000 / options.bodyMinRate));
      deadline = std::min(deadline, start + std::max(options.bodyRateGrace, earned));
    }
    stream.expires_at(std::max(deadline, now + std::chrono::milliseconds(1)));
  }

  // Reads the rest of the body, handing each piece to `sink` (nullptr drops
  // it) and refusing it once it outgrows `limit`. False when the connection
  // cannot go on; a failure worth an answer has been answered.
  asio::awaitable<bool> readBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                 bhttp::request_parser<bhttp::buffer_body>& parser, unsigned version, BodySink* sink,
                                 size_t limit = std::numeric_limits<size_t>::max()) {
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<char[]> chunk(new char[kBodyChunk]);
    // Reads are sized by the buffer's free room; left at its header size it
    // would take a large body in slivers.
    buffer.reserve(kBodyChunk);
    size_t got = 0;
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = chunk.get();
      body.size = kBodyChunk;
      setBodyDeadline(stream, start, got);
      beast::error_code ec;
      co_await bhttp::async_read_some(stream, buffer, parser, withError(ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        std::optional<ReadFailure> failure = classify(ec);
        if (failure) co_await writeFailure(stream, version, *failure, &parser);
        co_return false;
      }
      size_t n = kBodyChunk - body.size;
      got += n;
      if (got > limit) {
        co_await writeFailure(stream, version, tooLarge(), &parser);
        co_return false;
      }
      if (sink && n) {
        if (auto r = sink->Append(std::string_view(chunk.get(), n)); !r) {
          // A full disk has an answer of its own (507): the owner must free space.
          bool full = r.error().Is(core::kNoSpace);
          co_await writeFailure(stream, version,
                                core::Error::Http(full ? 507 : 500, full ? "not enough disk space" : "Internal Server Error",
                                                  std::move(r.error())),
                                &parser);
          co_return false;
        }
      }
    }
    // An idle connection keeps no body-sized buffer.
    if (buffer.size() == 0) buffer.shrink_to_fit();
    co_return true;
  }

  // A streamed body: as raw bytes when the handler announced its length
  // (Content-Length), else chunked for HTTP/1.1 and raw bytes up to the
  // close for HTTP/1.0. Each piece is fetched on the worker pool and written
  // before the next is asked for. Answers whether the body was sent whole.
  asio::awaitable<bool> writeStream(beast::tcp_stream& stream, Response& r, unsigned version, bool keepAlive,
                                    asio::thread_pool& pool) {
    bool sized = !r.headers.Get("Content-Length").empty();
    bool chunked = version >= 11 && !sized;
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(r.status), version};
    for (const auto& [k, v] : r.headers.All()) res.insert(k, v);
    if (chunked) res.chunked(true);
    res.keep_alive(keepAlive && (chunked || sized));
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    beast::error_code ec;
    stream.expires_after(options.writeTimeout);
    co_await bhttp::async_write_header(stream, sr, withError(ec));
    if (ec) co_return false;
    for (;;) {
      core::Result<std::string_view> piece;
      auto pull = [&] { piece = r.stream(); };
      co_await runOnPool(pool, pull);
      if (!piece) co_return false;
      stream.expires_after(options.writeTimeout);
      // Named buffers: GCC 12 mishandles temporaries inside co_await expressions.
      asio::const_buffer bytes(piece->data(), piece->size());
      if (piece->empty()) {
        auto last = bhttp::make_chunk_last();
        if (chunked) co_await asio::async_write(stream, last, withError(ec));
        co_return !ec;
      }
      if (chunked) {
        auto chunk = bhttp::make_chunk(bytes);
        co_await asio::async_write(stream, chunk, withError(ec));
      } else {
        co_await asio::async_write(stream, bytes, withError(ec));
      }
      if (ec) co_return false;
    }
  }

  asio::awaitable<void> session(std::shared_ptr<Connection> conn) {
    auto& stream = conn->stream;
    beast::flat_buffer& buffer = conn->buffer;
    std::string remoteIP;
    if (!conn->relayed) {
      beast::error_code ec;
      auto ep = stream.socket().remote_endpoint(ec);
      if (!ec) remoteIP = ep.address().to_string();
    }
    const bool forwardTrusted = conn->relayed || trusted(remoteIP);
    bool first = true;
    bool linger = false;
    // While stopping, a request whose bytes are already here is still answered.
    while (!stopping || conn->Arriving()) {
      bhttp::request_parser<bhttp::buffer_body> parser;
      parser.body_limit(options.bodyLimit);
      parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
      stream.expires_after(first ? options.headerTimeout : options.idleTimeout);
      first = false;
      setWaiting(conn, true);
      beast::error_code ec;
      co_await bhttp::async_read_header(stream, buffer, parser, withError(ec));
      setWaiting(conn, false);
      if (ec) {
        std::optional<ReadFailure> failure = classify(ec);
        if (failure) co_await writeFailure(stream, 11, *failure, &parser);
        break;
      }
      conn->busy = true;
      auto& head = parser.get();
      unsigned version = head.version();
      if (ambiguousFraming(head)) {
        co_await writeFailure(stream, version, core::Error::Http(400, "Bad Request"), &parser);
        break;
      }
      bool keepAlive = head.keep_alive();
      bool head_only = head.method() == bhttp::verb::head;
      bool expectContinue = beast::iequals(head[bhttp::field::expect], "100-continue");
      IncomingRequest in;
      in.method = std::string(head.method_string());
      in.target = std::string(head.target());
      for (const auto& f : head) in.headers.Add(std::string(f.name_string()), std::string(f.value()));
      in.remoteIP = remoteIP;
      in.forwardTrusted = forwardTrusted;
      Context c(router, std::move(in));

      if (!parser.is_done()) {
        // Who may send this body is decided before a byte of it is read.
        bool admitted = false;
        auto admit = [&] { admitted = router.Admit(c); };
        co_await runOnPool(workers, admit);
        auto declared = parser.content_length();
        if (admitted && declared && *declared > c.BodyLimit()) {
          // Too large for the route: refused unread, like a refusal by a gate.
          co_await writeFailure(stream, version, tooLarge(), &parser);
          linger = !expectContinue;
          break;
        }
        if (admitted) {
          // Results of co_await are kept in named variables: GCC 12
          // mishandles temporaries of co_await inside conditions.
          if (expectContinue) {
            bool continued = co_await writeContinue(stream, version);
            if (!continued) break;
          }
          BodySink sink(options, declared ? std::optional<std::uint64_t>(*declared) : std::nullopt);
          bool bodyRead = co_await readBody(stream, buffer, parser, version, &sink, c.BodyLimit());
          if (!bodyRead) {
            // Refused halfway (too large, no room to spool it): the client
            // is still sending and must get to read the answer.
            linger = true;
            break;
          }
          c.AttachBody(sink.TakeMemory(), sink.TakeFile());
        } else {
          // Refused: drop a small rest to keep the connection, else close.
          // A client waiting for 100 Continue may never send its body.
          auto rest = parser.content_length_remaining();
          bool drained = false;
          if (!expectContinue && rest && *rest <= options.drainLimit) {
            drained = co_await readBody(stream, buffer, parser, version, nullptr);
            if (!drained) break;
          }
          if (!drained) {
            keepAlive = false;
            linger = !expectContinue;
          }
        }
      }
      stream.expires_never();

      // Handlers block on the database, so they run on the pool; a chain
      // that cannot block is cheaper served here than handed over. One
      // that waits on an outside service has a lane of its own.
      auto serve = [&] { router.Serve(c); };
      std::optional<OutsideSeat> seat;
      asio::thread_pool* pool = &workers;
      Router::Lane lane = router.LaneOf(c);
      if (lane == Router::Lane::Outside) {
        pool = &outside;
        if (!takeOutsideSeat(seat)) {
          c.SetHeader("Retry-After", "2");
          answerFailure(c, core::Error::Http(503, "too many calls to outside services at once, try again shortly",
                                             core::Error("the outside lane is full")));
        } else {
          co_await runOnPool(outside, serve);
        }
      } else if (lane == Router::Lane::Quick) {
        serve();
      } else {
        co_await runOnPool(workers, serve);
      }

      const Response& r = c.GetResponse();
      bool bodyless = r.status == 204 || r.status == 304 || r.status < 200;
      if (r.stream && !head_only && !bodyless) {
        bool sized = !r.headers.Get("Content-Length").empty();
        bool complete = co_await writeStream(stream, c.MutableResponse(), version, keepAlive && !stopping, *pool);
        conn->busy = false;
        if (!complete || !keepAlive || stopping || (version < 11 && !sized)) break;
        continue;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
      for (const auto& [k, v] : r.headers.All()) res.insert(k, v);
      if (!bodyless) res.content_length(r.body.size());
      if (!head_only && !bodyless) res.body() = std::move(c.MutableResponse().body);
      keepAlive = keepAlive && !stopping;
      res.keep_alive(keepAlive);
      stream.expires_after(options.writeTimeout);
      beast::error_code wec;
      co_await bhttp::async_write(stream, res, withError(wec));
      conn->busy = false;
      if (wec || !keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (linger) co_await lingerClose(stream);
    stream.socket().close(ignored);
    forget(conn);
  }

  // Closing with unread body bytes pending would reset the connection and
  // could destroy the answer before the client reads it: read and drop for
  // a moment first. Enough for a client that reads only once it has sent
  // its whole body, bounded in time and bytes.
  asio::awaitable<void> lingerClose(beast::tcp_stream& stream) {
    std::unique_ptr<char[]> sink(new char[kBodyChunk]);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t dropped = 0;
    while (dropped < kLingerBytes && std::chrono::steady_clock::now() < until) {
      stream.expires_at(until);
      beast::error_code ec;
      size_t n = co_await stream.async_read_some(asio::buffer(sink.get(), kBodyChunk), withError(ec));
      if (ec) break;
      dropped += n;
    }
  }
};

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  impl_->workers.join();
  impl_->outside.join();
}

core::Result<void> Server::Listen(std::string_view host, std::string_view port) {
  beast::error_code ec;
  asio::ip::address_v4 address;
  if (host.empty()) {
    address = asio::ip::address_v4::any();
  } else {
    address = asio::ip::make_address_v4(std::string(host), ec);
    if (ec) {
      tcp::resolver resolver(*impl_->contexts[0]);
      auto results = resolver.resolve(tcp::v4(), std::string(host), "", ec);
      if (ec || results.empty()) return core::Fail(fmt::format("listen tcp4 {}:{}: unknown host", host, port));
      address = results.begin()->endpoint().address().to_v4();
    }
  }
  unsigned long portNumber = 0;
  try {
    size_t used = 0;
    portNumber = std::stoul(std::string(port), &used);
    if (used != port.size() || portNumber > 65535) throw std::out_of_range("port");
  } catch (const std::exception&) {
    return core::Fail(fmt::format("listen tcp4 {}:{}: invalid port", host, port));
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(portNumber));
  auto& a = impl_->acceptor;
  auto fail = [&](const char* what) {
    return core::Fail(fmt::format("listen tcp4 {}: {}: {}", endpoint.address().to_string() + ":" + std::string(port), what,
                                  ec.message()));
  };
  a.open(endpoint.protocol(), ec);
  if (ec) return fail("socket");
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(endpoint, ec);
  if (ec) return fail("bind");
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  // A connection reaches us once it has sent something (or after a few
  // seconds): silent sockets of a flood then wait in the kernel instead of
  // in the accept queue ahead of real clients. Best effort.
  int deferSeconds = 5;
  (void)::setsockopt(a.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
  return {};
}

core::Result<int> Server::OpenRelayed() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return core::Fail(fmt::format("socketpair: {}", std::strerror(errno)));
  }
  Impl& s = *impl_;
  asio::io_context& home = *s.contexts[s.nextRelayed++ % s.contexts.size()];
  tcp::socket socket(home);
  beast::error_code ec;
  // A stream socket of another family: only reads, writes and shutdown are
  // used on it, which do not care.
  socket.assign(tcp::v4(), pair[0], ec);
  if (ec) {
    ::close(pair[0]);
    ::close(pair[1]);
    return core::Fail("relayed connection: " + ec.message());
  }
  asio::post(home, [&s, socket = std::move(socket)]() mutable { s.open(std::move(socket), /*relayed=*/true); });
  return pair[1];
}

uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

core::Result<void> Server::Run() {
  if (!impl_->acceptor.is_open()) return core::Fail("server is not listening");
  {
    // A Shutdown that came first, or comes while the guards are made, must
    // not leave one behind: the threads would wait for ever.
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return {};
    for (auto& c : impl_->contexts) impl_->work.push_back(asio::make_work_guard(*c));
    impl_->work.push_back(asio::make_work_guard(impl_->acceptContext));
  }
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->acceptLoop(), asio::detached);
  std::vector<std::thread> extra;
  extra.emplace_back([this] { impl_->acceptContext.run(); });
  for (size_t i = 1; i < impl_->contexts.size(); ++i) extra.emplace_back([this, i] { impl_->contexts[i]->run(); });
  impl_->contexts[0]->run();
  for (auto& t : extra) t.join();
  return {};
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping.exchange(true)) return;
  }
  asio::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
    s.surgeTimer.cancel();
  });
  // Connections idle between requests wait in a read: close them now. Any
  // with a request under way, or with its first bytes already here, gets
  // its answer (with Connection: close, because stopping is set); after the
  // grace time those are closed too.
  auto closeConnections = [&s](bool evenBusy) {
    std::lock_guard lock(s.mu);
    for (const auto& c : s.connections) {
      asio::post(c->stream.get_executor(), [c, evenBusy] {
        if (evenBusy || (!c->busy && !c->Arriving())) c->stream.close();
      });
    }
  };
  closeConnections(false);
  {
    std::unique_lock lock(s.mu);
    s.drained.wait_for(lock, grace, [&] { return s.connections.empty(); });
  }
  closeConnections(true);
  // Run returns once the last session has ended.
  std::lock_guard lock(s.mu);
  for (auto& w : s.work) w.reset();
}

}  // namespace http
