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

#include <condition_variable>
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

// Runs f on the worker pool; the caller resumes on its own executor.
template <class F>
asio::awaitable<void> runOnPool(asio::thread_pool& pool, F& f) {
  auto onPool = [&f]() -> asio::awaitable<void> {
    f();
    co_return;
  };
  auto executor = pool.get_executor();
  co_await asio::co_spawn(executor, onPool, asio::use_awaitable);
}

// Status and message for a request that fails before it reaches the router.
struct ReadFailure {
  int status;
  const char* message;
};

std::optional<ReadFailure> classify(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return ReadFailure{413, "Request Entity Too Large"};
  if (ec == bhttp::error::header_limit) return ReadFailure{431, "Request Header Fields Too Large"};
  static const auto& parseErrors = beast::error_code(bhttp::error::bad_target).category();
  if (ec.category() == parseErrors && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
    return ReadFailure{400, "Bad Request"};
  }
  return std::nullopt;  // closed, timed out or cancelled: nobody to answer
}

}  // namespace

struct Server::Impl {
  struct Connection {
    beast::tcp_stream stream;
    std::atomic<bool> busy{false};
    explicit Connection(tcp::socket s) : stream(std::move(s)) {}
  };

  Impl(const Router& r, ServerOptions o)
      : router(r), options(o), contexts(makeContexts(o.ioThreads)), acceptor(*contexts[0]), workers(o.workerThreads) {}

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
  tcp::acceptor acceptor;
  asio::thread_pool workers;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable drained;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      asio::io_context& home = *contexts[nextContext++ % contexts.size()];
      tcp::socket socket = co_await acceptor.async_accept(home, withError(ec));
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        // Out of descriptors and the like: pause instead of spinning.
        asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await t.async_wait(withError(ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(mu);
        if (stopping) continue;
        connections.insert(conn);
      }
      asio::co_spawn(conn->stream.get_executor(), session(conn), asio::detached);
    }
  }

  void forget(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mu);
    connections.erase(conn);
    if (connections.empty()) drained.notify_all();
  }

  asio::awaitable<void> writeFailure(beast::tcp_stream& stream, unsigned version, ReadFailure f) {
    IncomingRequest req;
    req.method = "GET";
    req.target = "/";
    Context c(router, std::move(req));
    router.GetErrorHandler()(c, core::Error::Http(f.status, f.message));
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

  asio::awaitable<bool> readBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                 bhttp::request_parser<bhttp::string_body>& parser, unsigned version) {
    auto deadline = std::chrono::steady_clock::now() + options.bodyTotalTimeout;
    while (!parser.is_done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      stream.expires_after(std::min(options.bodyIdleTimeout, std::max(left, std::chrono::milliseconds(1))));
      beast::error_code ec;
      co_await bhttp::async_read_some(stream, buffer, parser, withError(ec));
      if (ec) {
        std::optional<ReadFailure> failure = classify(ec);
        if (failure) co_await writeFailure(stream, version, *failure);
        co_return false;
      }
    }
    co_return true;
  }

  // A streamed body: chunked for HTTP/1.1, else raw bytes up to the close.
  // Each piece is fetched on the worker pool and written before the next is
  // asked for. Answers whether the body was sent whole.
  asio::awaitable<bool> writeStream(beast::tcp_stream& stream, Response& r, unsigned version, bool keepAlive) {
    bool chunked = version >= 11;
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(r.status), version};
    for (const auto& [k, v] : r.headers.All()) res.insert(k, v);
    if (chunked) res.chunked(true);
    res.keep_alive(keepAlive && chunked);
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    beast::error_code ec;
    stream.expires_after(options.writeTimeout);
    co_await bhttp::async_write_header(stream, sr, withError(ec));
    if (ec) co_return false;
    for (;;) {
      core::Result<std::string_view> piece;
      auto pull = [&] { piece = r.stream(); };
      co_await runOnPool(workers, pull);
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
    beast::flat_buffer buffer;
    std::string remoteIP;
    {
      beast::error_code ec;
      auto ep = stream.socket().remote_endpoint(ec);
      if (!ec) remoteIP = ep.address().to_string();
    }
    bool first = true;
    while (!stopping) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(options.bodyLimit);
      parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
      stream.expires_after(first ? options.headerTimeout : options.idleTimeout);
      first = false;
      beast::error_code ec;
      co_await bhttp::async_read_header(stream, buffer, parser, withError(ec));
      if (ec) {
        std::optional<ReadFailure> failure = classify(ec);
        if (failure) co_await writeFailure(stream, 11, *failure);
        break;
      }
      conn->busy = true;
      auto& head = parser.get();
      unsigned version = head.version();
      // Results of co_await are kept in named variables: GCC 12 mishandles
      // temporaries of co_await inside conditions.
      if (!parser.is_done() && beast::iequals(head[bhttp::field::expect], "100-continue")) {
        bool continued = co_await writeContinue(stream, version);
        if (!continued) break;
      }
      bool bodyRead = co_await readBody(stream, buffer, parser, version);
      if (!bodyRead) break;
      stream.expires_never();

      bhttp::request<bhttp::string_body> req = parser.release();
      bool keepAlive = req.keep_alive();
      bool head_only = req.method() == bhttp::verb::head;
      IncomingRequest in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      for (const auto& f : req) in.headers.Add(std::string(f.name_string()), std::string(f.value()));
      in.body = std::move(req.body());
      in.remoteIP = remoteIP;

      Context c(router, std::move(in));
      auto serve = [&] { router.Serve(c); };
      co_await runOnPool(workers, serve);

      const Response& r = c.GetResponse();
      bool bodyless = r.status == 204 || r.status == 304 || r.status < 200;
      if (r.stream && !head_only && !bodyless) {
        bool complete = co_await writeStream(stream, c.MutableResponse(), version, keepAlive && !stopping);
        conn->busy = false;
        if (!complete || !keepAlive || stopping || version < 11) break;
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
    stream.socket().close(ignored);
    forget(conn);
  }
};

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  impl_->workers.join();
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
  return {};
}

uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

core::Result<void> Server::Run() {
  if (!impl_->acceptor.is_open()) return core::Fail("server is not listening");
  for (auto& c : impl_->contexts) impl_->work.push_back(asio::make_work_guard(*c));
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->acceptLoop(), asio::detached);
  std::vector<std::thread> extra;
  for (size_t i = 1; i < impl_->contexts.size(); ++i) extra.emplace_back([this, i] { impl_->contexts[i]->run(); });
  impl_->contexts[0]->run();
  for (auto& t : extra) t.join();
  return {};
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  asio::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
  });
  // Idle connections wait in a read: close them now. Busy ones finish their
  // answer and then close, because stopping is set; after the grace time
  // they are closed too.
  auto closeConnections = [&s](bool evenBusy) {
    std::lock_guard lock(s.mu);
    for (const auto& c : s.connections) {
      asio::post(c->stream.get_executor(), [c, evenBusy] {
        if (evenBusy || !c->busy) c->stream.close();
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
  for (auto& w : s.work) w.reset();
}

}  // namespace http
