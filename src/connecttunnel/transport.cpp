/*
 * Builds the client connection to the tunnel server by stacking layers: resolve and TCP connect,
 * then TLS and, depending on the endpoint's transport, a websocket upgrade before or after it.
 * Dial runs layers under a deadline and an abort registration that share one end lambda. layers
 * keeps `current` pointed at the outermost layer built so far, so that lambda closes whatever step
 * is pending. TlsStream wraps any ByteStream through AsioStream, and Expect must run before
 * Handshake. tlsContext trusts the system store plus an optional CA file and requires TLS 1.2 or
 * later.
 */
#include "connecttunnel/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "connecttunnel/websocket_stream.h"

namespace connecttunnel {
namespace {

using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

class TlsStream final : public ByteStream {
 public:
  // ctx_ is declared before stream_, so it is built first and *ctx_ is valid when the ssl stream
  // is made from it. It is also destroyed after the stream.
  TlsStream(std::shared_ptr<ssl::context> ctx, std::shared_ptr<ByteStream> inner)
      : ctx_(std::move(ctx)), stream_(AsioStream(std::move(inner)), *ctx_) {}

  // Verification of the certificate chain and of the name, SNI for names.
  core::Result<void> Expect(const std::string& host) {
    SSL* ssl = stream_.native_handle();
    error_code ec;
    // A host that parses as an address is checked as an IP against the certificate and gets no
    // SNI. Any other host is sent as SNI and set as the expected name.
    asio::ip::make_address(host, ec);
    bool ok = !ec ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                  : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    if (!ok) return core::Fail("TLS: cannot check the server's name " + host);
    // These settings must be in place before Handshake for it to apply them.
    stream_.set_verify_mode(ssl::verify_peer);
    return {};
  }

  asio::awaitable<core::Result<void>> Handshake() {
    error_code ec;
    co_await stream_.async_handshake(ssl::stream_base::client, withError(ec));
    if (!ec) co_return core::Result<void>{};
    // The verify result tells an untrusted certificate apart from other handshake failures. If
    // verification passed, or was never reached, the asio error message is reported instead.
    long verify = SSL_get_verify_result(stream_.native_handle());
    if (verify != X509_V_OK) {
      co_return core::Fail(std::string("TLS: the server's certificate is not trusted: ") +
                           X509_verify_cert_error_string(verify));
    }
    co_return core::Fail("TLS: " + ec.message());
  }

  asio::awaitable<IoResult> ReadSome(std::span<char> buf) override {
    IoResult r;
    r.n = co_await stream_.async_read_some(asio::buffer(buf.data(), buf.size()), withError(r.ec));
    // A peer gone without close_notify: the layers above frame their own
    // data, so this is the plain end of the connection.
    if (r.ec == ssl::error::stream_truncated) r.ec = asio::error::eof;
    co_return r;
  }
  asio::awaitable<error_code> Write(std::string_view bytes) override {
    error_code ec;
    co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), withError(ec));
    co_return ec;
  }
  // Closes the wrapped stream directly, with no TLS shutdown exchange. Dial relies on this to end
  // a pending step.
  void Close() override { stream_.next_layer().inner().Close(); }
  asio::any_io_executor Executor() override { return stream_.next_layer().get_executor(); }

 private:
  std::shared_ptr<ssl::context> ctx_;
  ssl::stream<AsioStream> stream_;
};

core::Result<std::shared_ptr<ssl::context>> tlsContext(const std::string& caFile) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return core::Fail("TLS: cannot load the system's trust store: " + ec.message());
  if (!caFile.empty()) {
    ctx->load_verify_file(caFile, ec);
    if (ec) return core::Fail("TLS: cannot load CAFile " + caFile + ": " + ec.message());
  }
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  return ctx;
}

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> withTls(std::shared_ptr<ByteStream> inner,
                                                                   const Endpoint& ep,
                                                                   std::shared_ptr<ByteStream>& current) {
  auto ctx = tlsContext(ep.caFile);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  auto tls = std::make_shared<TlsStream>(std::move(*ctx), std::move(inner));
  // current moves to the TLS layer before Expect and Handshake. A deadline or abort during the
  // handshake then closes this layer, and the inner one through it.
  current = tls;
  if (auto ok = tls->Expect(ep.host); !ok) co_return std::unexpected(std::move(ok.error()));
  auto shaken = co_await tls->Handshake();
  if (!shaken) co_return std::unexpected(std::move(shaken.error()));
  std::shared_ptr<ByteStream> out = tls;
  co_return out;
}

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> layers(asio::any_io_executor ex, const Endpoint& ep,
                                                                  tcp::resolver& resolver,
                                                                  std::shared_ptr<ByteStream>& current) {
  std::string port = std::to_string(ep.port);
  error_code ec;
  auto found = co_await resolver.async_resolve(ep.host, port, withError(ec));
  if (ec) co_return core::Fail("cannot resolve " + ep.host + ": " + ec.message());
  // The socket is published in current before async_connect, so the end lambda can close it while
  // the connect is pending.
  auto socket = std::make_shared<SocketStream<tcp::socket>>(tcp::socket(ex));
  current = socket;
  co_await asio::async_connect(socket->socket(), found, withError(ec));
  if (ec) co_return core::Fail("cannot connect to " + ep.host + ":" + port + ": " + ec.message());
  // A failure to set no_delay is ignored. ec only receives it here.
  socket->socket().set_option(tcp::no_delay(true), ec);

  std::shared_ptr<ByteStream> plain = socket;
  // For "websocket", the upgrade's Host is "name:port" (host t.example, port 7000 gives
  // "t.example:7000"), and TLS then runs inside the websocket.
  if (ep.transport == "websocket") {
    auto ws = co_await websocket::Upgrade(plain, ep.host + ":" + port);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    current = *ws;
    auto inner = co_await withTls(*ws, ep, current);
    co_return inner;
  }
  auto tls = co_await withTls(plain, ep, current);
  // Every transport other than "websocket" and "wss", "" and "tcp" included, ends here as TLS over
  // TCP.
  if (!tls || ep.transport != "wss") co_return tls;
  // During the wss upgrade, current stays on the TLS layer, so closing it is what ends this step.
  // The Host here is the name alone.
  auto outer = co_await websocket::Upgrade(*tls, ep.host);
  co_return outer;
}

}  // namespace

asio::awaitable<core::Result<std::shared_ptr<ByteStream>>> Dial(asio::any_io_executor ex, Endpoint endpoint,
                                                                std::chrono::milliseconds limit, Abort& abort) {
  // An abort requested before the call starts fails at once, before any resolving.
  if (abort.Requested()) co_return core::Fail("connecting to the tunnel server was stopped");
  tcp::resolver resolver(ex);
  std::shared_ptr<ByteStream> current;  // the outermost layer so far: closing it ends a step
  // One lambda serves both the deadline and the abort. Cancelling the resolver covers the resolve
  // step, and closing current covers every later step.
  auto end = [&] {
    resolver.cancel();
    if (current) current->Close();
  };
  Deadline deadline(ex, limit, end);
  auto registration = abort.While(end);
  auto made = co_await layers(ex, endpoint, resolver, current);
  // Abort is checked before the deadline, so a stop wins the error message when both happened.
  if (!made && abort.Requested()) co_return core::Fail("connecting to the tunnel server was stopped");
  if (!made && deadline.Fired()) {
    co_return core::Fail("connecting to the tunnel server timed out after " + std::to_string(limit.count()) + " ms");
  }
  // On any other failure, the partly built outermost layer is closed so no socket stays open.
  if (!made && current) current->Close();
  co_return made;
}

}  // namespace connecttunnel
