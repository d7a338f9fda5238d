// The yardstick of the request-cost bench: the smallest Boost.Beast
// coroutine server that answers GET /health as ours does, one io_context
// run by one thread per core, keep-alive, nothing else.
// Usage: bare_health <port>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Serves one connection: reads each request into a fresh object while reusing one buffer, so bytes
// of a pipelined next request stay in it, answers, and loops until a read or write fails or
// keep-alive ends.
asio::awaitable<void> session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    beast::error_code ec;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = req.target() == "/health" ? R"({"status":"ok"})" : "";
    // Any other target gets 404 with an empty body, still labelled as JSON.
    if (req.target() != "/health") res.result(http::status::not_found);
    res.prepare_payload();
    // Mirrors the client's keep-alive choice, so a request without keep-alive ends the loop after
    // its answer.
    res.keep_alive(req.keep_alive());
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  // Half-closes the sending side so the peer sees end of stream; the error is ignored since the
  // stream is dropped right after.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bare_health <port>\n";
    return 2;
  }
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
  asio::co_spawn(io, listen(acceptor), asio::detached);
  std::vector<std::thread> pool;
  // Starts threads - 1 extra runners and makes main the last, e.g. 8 cores give 7 pool threads
  // plus main.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
}
