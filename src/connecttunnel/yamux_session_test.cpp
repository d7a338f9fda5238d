// The yamux session and the relay on a real socket pair, against a peer
// that writes and reads raw frames.
#include "connecttunnel/yamux_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <thread>

#include "connecttunnel/relay.h"

namespace connecttunnel::yamux {
namespace {

using namespace std::chrono_literals;
using LocalSocket = asio::local::stream_protocol::socket;

// A blocking end of a socket pair for the test thread.
class RawPeer {
 public:
  // Takes ownership of the descriptor and closes it on destruction.
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() { ::close(fd_); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      bytes.remove_prefix(size_t(n));
    }
  }
  // Exactly n bytes, or nullopt at the end of the stream or after `limit`.
  std::optional<std::string> Read(size_t n, std::chrono::milliseconds limit = 5s) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      // The time left is recomputed each round, so limit bounds the whole read, not each recv.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) return std::nullopt;
      char buf[65536];
      // It asks only for what is still missing, so bytes of the next frame stay in the socket for
      // the next Read.
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return std::nullopt;
      out.append(buf, size_t(got));
    }
    return out;
  }
  struct Frame {
    Header h;
    std::string payload;
  };
  std::optional<Frame> ReadFrame(std::chrono::milliseconds limit = 5s) {
    auto head = Read(kHeaderBytes, limit);
    if (!head) return std::nullopt;
    auto h = DecodeHeader(*head);
    EXPECT_TRUE(h);
    if (!h) return std::nullopt;
    Frame f{*h, {}};
    // Only data frames carry a payload. For the other types, length is a window delta, a ping
    // value or a code, and must not be read as bytes.
    if (h->type == Type::kData && h->length > 0) {
      auto body = Read(h->length, limit);
      if (!body) return std::nullopt;
      f.payload = std::move(*body);
    }
    return f;
  }
  // Nothing arrives for `d`.
  bool Quiet(std::chrono::milliseconds d) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 only on timeout. Readable data and a closed peer both count as not quiet.
    return ::poll(&p, 1, int(d.count())) == 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string frame(Type type, uint16_t flags, uint32_t stream, uint32_t length, std::string_view payload = {}) {
  return EncodeHeader({type, flags, stream, length}) + std::string(payload);
}

// A session on its own io thread, its transport one end of a socket pair.
struct Fixture {
  asio::io_context io;
  // Keeps io.run from returning between test steps while nothing is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<RawPeer> peer;
  std::shared_ptr<Session> session;
  std::vector<std::shared_ptr<void>> kept;
  std::thread thread;

  Fixture() {
    LocalSocket a(io), b(io);
    asio::local::connect_pair(a, b);
    // The peer end leaves asio through release, so the test thread can block on it with plain
    // system calls.
    peer = std::make_unique<RawPeer>(b.release());
    session = Session::Start(std::make_shared<SocketStream<LocalSocket>>(std::move(a)));
    thread = std::thread([this] { io.run(); });
  }
  ~Fixture() {
    // Streams and sockets go on the io thread that uses them.
    OnIo([&] {
      kept.clear();
      session->Close();
      return 0;
    });
    session.reset();
    work.reset();
    // stop ends run even while coroutines still wait on the signal, so join cannot hang.
    io.stop();
    thread.join();
  }
  template <class F>
  auto OnIo(F f) -> decltype(f()) {
    // The task is referenced from the posted handler, which stays valid because result.get blocks
    // until the task has run. Any exception comes back through the future.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
  // Opens a stream and lets the peer acknowledge it with `delta`.
  std::shared_ptr<Stream> Open(uint32_t delta = 0) {
    auto s = OnIo([&] { return session->Open().value(); });
    auto syn = peer->ReadFrame();
    EXPECT_TRUE(syn);
    EXPECT_EQ(syn->h.type, Type::kWindowUpdate);
    EXPECT_EQ(syn->h.flags, kSyn);
    EXPECT_EQ(syn->h.length, kOpeningDelta);
    // The ACK's delta is added to the stream's send window, so the default 0 leaves the window at
    // kInitialWindow.
    peer->Send(frame(Type::kWindowUpdate, kAck, s->Id(), delta));
    kept.push_back(s);
    return s;
  }
  // Starts a read on the io thread; the buffer must outlive it.
  std::future<IoResult> ReadSome(std::shared_ptr<Stream> s, std::span<char> buf) {
    // co_spawn with use_future starts the read on the io thread and returns at once, and the test
    // waits on the future later.
    return OnIo([&] { return asio::co_spawn(io, s->ReadSome(buf), asio::use_future); });
  }
};

TEST(YamuxSession, AWriterWaitsAtTheWindowAndResumesOnAnUpdate) {
  Fixture f;
  auto s = f.Open();
  std::string data(300 * 1024, 'w');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  // Write is spawned, not awaited, so the test can see that it is still pending at the window.
  auto written = f.OnIo([&] { return asio::co_spawn(f.io, s->Write(data), asio::use_future); });

  std::string got;
  while (got.size() < kInitialWindow) {
    auto fr = f.peer->ReadFrame();
    ASSERT_TRUE(fr);
    ASSERT_EQ(fr->h.type, Type::kData);
    got += fr->payload;
  }
  EXPECT_EQ(got.size(), kInitialWindow);
  // With 256 KiB sent out of 300 KiB, nothing more may arrive until the window grows.
  EXPECT_TRUE(f.peer->Quiet(300ms));
  EXPECT_EQ(written.wait_for(0s), std::future_status::timeout);

  // Grants exactly the rest: 307200 - 262144 = 45056 bytes, enough for the writer to finish.
  f.peer->Send(frame(Type::kWindowUpdate, 0, s->Id(), uint32_t(data.size() - kInitialWindow)));
  while (got.size() < data.size()) {
    auto fr = f.peer->ReadFrame();
    ASSERT_TRUE(fr);
    got += fr->payload;
  }
  EXPECT_FALSE(written.get());
  EXPECT_EQ(got, data);
}

TEST(YamuxSession, APeerThatOverrunsTheWindowGetsAProtocolErrorAndTheSessionEnds) {
  Fixture f;
  auto s = f.Open();
  std::array<char, 16> buf{};
  auto pending = f.ReadSome(s, buf);
  // Only the header is sent. Its length, one byte beyond the whole 6 MiB window, is enough for the
  // core to fail.
  f.peer->Send(EncodeHeader({Type::kData, 0, s->Id(), kMaxWindow + 1}));
  auto away = f.peer->ReadFrame();
  ASSERT_TRUE(away);
  EXPECT_EQ(away->h.type, Type::kGoAway);
  EXPECT_EQ(away->h.length, uint32_t(GoAwayCode::kProtocolError));
  // After the GoAway the writer closes the transport, so the next read sees end of stream.
  EXPECT_FALSE(f.peer->Read(1));  // then the connection closes
  EXPECT_TRUE(pending.get().ec);
  EXPECT_TRUE(f.OnIo([&] { return f.session->Ended(); }));
  EXPECT_NE(f.OnIo([&] { return f.session->Why(); }).find("protocol error"), std::string::npos);
}

TEST(YamuxSession, FinEndsAReadAfterTheDataAndRstFailsIt) {
  Fixture f;
  auto a = f.Open();
  auto b = f.Open();
  f.peer->Send(frame(Type::kData, kFin, a->Id(), 5, "hello"));
  std::array<char, 16> buf{};
  IoResult r = f.ReadSome(a, buf).get();
  ASSERT_FALSE(r.ec);
  EXPECT_EQ(std::string(buf.data(), r.n), "hello");
  // The FIN came with the data, but eof is reported only after those bytes were read.
  EXPECT_EQ(f.ReadSome(a, buf).get().ec, asio::error::eof);

  auto pending = f.ReadSome(b, buf);
  // RST comes on a window update with no delta, while a read on stream b is waiting.
  f.peer->Send(frame(Type::kWindowUpdate, kRst, b->Id(), 0));
  EXPECT_EQ(pending.get().ec, asio::error::connection_reset);

  // The session itself goes on: pings are answered.
  f.peer->Send(frame(Type::kPing, kSyn, 0, 42));
  auto pong = f.peer->ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->h.type, Type::kPing);
  EXPECT_EQ(pong->h.flags, kAck);
  EXPECT_EQ(pong->h.length, 42u);

  // Our FIN, then the release: no RST after both sides finished.
  f.OnIo([&] {
    a->CloseWrite();
    a.reset();
    // Drops the fixture's copy of a, now its last reference, so its destructor releases the
    // stream. Stream b is still held by its local variable.
    std::erase_if(f.kept, [](auto& k) { return k.use_count() == 1; });
    return 0;
  });
  auto fin = f.peer->ReadFrame();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->h.flags, kFin);
  // Stream a had sent FIN and received the server's FIN, so releasing it sends no RST.
  EXPECT_TRUE(f.peer->Quiet(200ms));
}

TEST(YamuxSession, TheReaderPausesAtTheReceiveBudgetUntilStreamsAreRead) {
  Fixture f;
  // 6 × 6 MiB = 36 MiB exceeds the 32 MiB budget, so the reader stops partway through the sixth
  // stream.
  constexpr int kStreams = 6;  // 6 windows of 6 MiB: beyond the budget
  std::vector<std::shared_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(f.Open());
  std::thread server([&] {
    std::string chunk(1024 * 1024, 's');
    for (const auto& s : streams) {
      // Each stream gets exactly kMaxWindow in six 1 MiB frames, never beyond our window.
      for (uint32_t sent = 0; sent < kMaxWindow; sent += uint32_t(chunk.size())) {
        f.peer->Send(frame(Type::kData, 0, s->Id(), uint32_t(chunk.size()), chunk));
      }
    }
  });
  auto buffered = [&] { return f.OnIo([&] { return f.session->Buffered(); }); };
  size_t last = 0;
  // Buffered must stay the same over five samples 100 ms apart before it counts as settled.
  for (int settled = 0; settled < 5;) {
    std::this_thread::sleep_for(100ms);
    size_t now = buffered();
    settled = now == last ? settled + 1 : 0;
    last = now;
  }
  EXPECT_GE(last, Session::kReceiveBudget);
  // The budget is checked between reads, so the reader can pass it by part of one read buffer, and
  // 64 KiB bounds that overshoot.
  EXPECT_LT(last, Session::kReceiveBudget + 64 * 1024);

  // Reading one stream whole lets the rest in.
  std::vector<char> buf(1 << 20);
  size_t read = 0;
  while (read < kMaxWindow) {
    // Reading the whole 6 MiB of stream 0 frees enough of the budget for the reader to take in the
    // remaining streams.
    IoResult r = f.ReadSome(streams[0], buf).get();
    ASSERT_FALSE(r.ec);
    read += r.n;
  }
  server.join();
  // Polls for up to 2 s until the reader has taken in the rest: five streams of 6 MiB each.
  for (int i = 0; i < 100 && buffered() < size_t(kStreams - 1) * kMaxWindow; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(buffered(), size_t(kStreams - 1) * kMaxWindow);
  EXPECT_FALSE(f.OnIo([&] { return f.session->Ended(); }));
}

TEST(YamuxSession, TheRelayCopiesBothWaysAndPassesEachEndOn) {
  Fixture f;
  auto s = f.Open();
  // The local server's end of another socket pair.
  LocalSocket ours(f.io), theirs(f.io);
  asio::local::connect_pair(ours, theirs);
  RawPeer local(theirs.release());
  auto localStream = std::make_shared<SocketStream<LocalSocket>>(std::move(ours));
  f.kept.push_back(localStream);
  auto relayed = f.OnIo([&] {
    // The third argument is bytes already received for the local end. The test expects them on the
    // local socket before the stream's data.
    return asio::co_spawn(f.io, Relay(s, localStream, "GET / HTTP/1.1\r\n"), asio::use_future);
  });

  // What arrived before the relay began goes first, then the stream's bytes.
  f.peer->Send(frame(Type::kData, 0, s->Id(), 19, "Host: a.example\r\n\r\n"));
  EXPECT_EQ(local.Read(16).value(), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(local.Read(19).value(), "Host: a.example\r\n\r\n");
  // A big answer crosses the 256 KiB window in steps, as the peer grants
  // room back.
  std::string answer(1024 * 1024, 'r');
  std::thread writer([&] {
    ssize_t sent = 0;
    while (size_t(sent) < answer.size()) {
      ssize_t n = ::send(local.fd(), answer.data() + sent, answer.size() - size_t(sent), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += n;
    }
    ::shutdown(local.fd(), SHUT_WR);
  });
  std::string got;
  bool fin = false;
  // Acts as the server's reader. It grants room back every 128 KiB received, so the 1 MiB answer
  // keeps passing the 256 KiB window.
  uint32_t ungranted = 0;
  while (!fin) {
    auto fr = f.peer->ReadFrame();
    ASSERT_TRUE(fr);
    got += fr->payload;
    // The FIN that follows the local server's shutdown ends the loop, and its frame may carry no
    // payload.
    fin = fr->h.flags & kFin;
    ungranted += uint32_t(fr->payload.size());
    if (ungranted >= 128 * 1024) {
      f.peer->Send(frame(Type::kWindowUpdate, 0, s->Id(), ungranted));
      ungranted = 0;
    }
  }
  writer.join();
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_EQ(got, answer);
  // The visitor's end: the local server sees the end of its input, and the
  // relay is over.
  f.peer->Send(frame(Type::kWindowUpdate, kFin, s->Id(), 0));
  EXPECT_FALSE(local.Read(1));
  EXPECT_EQ(relayed.wait_for(5s), std::future_status::ready);
  f.OnIo([&] {
    s.reset();
    localStream.reset();
    f.kept.clear();
    return 0;
  });
  // Both directions ended with FIN, so releasing the stream sends nothing.
  EXPECT_TRUE(f.peer->Quiet(200ms));  // both finished: no RST
}

TEST(YamuxSession, AResetStreamEndsTheRelayAtOnce) {
  Fixture f;
  auto s = f.Open();
  LocalSocket ours(f.io), theirs(f.io);
  asio::local::connect_pair(ours, theirs);
  RawPeer local(theirs.release());
  auto localStream = std::make_shared<SocketStream<LocalSocket>>(std::move(ours));
  f.kept.push_back(localStream);
  auto relayed = f.OnIo([&] { return asio::co_spawn(f.io, Relay(s, localStream, ""), asio::use_future); });
  // Only RST arrives, with no data and no FIN, and the relay must still end.
  f.peer->Send(frame(Type::kWindowUpdate, kRst, s->Id(), 0));
  // Read returns nullopt at end of stream, which shows the local socket was closed.
  EXPECT_FALSE(local.Read(1));  // the local end is closed
  EXPECT_EQ(relayed.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace connecttunnel::yamux
