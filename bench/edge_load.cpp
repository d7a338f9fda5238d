// Load for the edge benchmark (bench/edge_bench.sh): many large uploads at
// once while sampling the server's anonymous memory, a connection flood, and
// /health timings from a well-behaved client.
//
//   edge_load token <data dir> <port> <session secret>          prints an API token of the admin
//   edge_load upload <port> <pid> <clients> <bytes> <path> [<header>]
//   edge_load flood <port> <connections> <seconds>
//   edge_load probe <port> <count>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "database/database.h"
#include "tokens/jwt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects to loopback and returns the descriptor or -1; when not blocking, connect reports
// EINPROGRESS and the descriptor comes back while the handshake is still under way.
int connectTo(uint16_t port, bool blocking = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a false result instead of
// SIGPIPE.
bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The status of the first answer on the connection, 0 when none came.
int readStatus(int fd, int timeoutMs) {
  std::string got;
  char buf[4096];
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reads only until the first CRLF, the status line; the 100 ms poll keeps the deadline checked
  // even when nothing arrives.
  while (got.find("\r\n") == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // In a status line such as "HTTP/1.1 413 ..." the code starts at offset 9, so atoi there gives
  // 413; fewer than 12 bytes cannot hold a full code.
  if (got.size() < 12) return 0;
  return std::atoi(got.c_str() + 9);
}

// Scans /proc/<pid>/status word by word and returns the kB number after RssAnon:, or -1 if the
// file or the key is absent.
long rssAnonKB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "RssAnon:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

void raiseFileLimit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // Lifts the soft descriptor limit to the hard one so the flood can hold many sockets; failures
  // are ignored.
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

int token(const std::string& dataDir, const std::string& port, const std::string& secret) {
  auto db = database::Open(database::Dialect::SQLite, dataDir + "/wanderkin.db");
  if (!db) return 1;
  auto admin = db->QueryOne("SELECT id FROM users WHERE role = 'admin' ORDER BY created_at LIMIT 1");
  if (!admin) return 1;
  // Signs a session cookie whose subject is the earliest admin, then posts it to /api/auth/token
  // and prints the token field of the JSON answer.
  std::string cookie = tokens::SignHS256(R"({"sub":")" + *admin->Get<std::string>(0) + R"("})", secret);
  int fd = connectTo(static_cast<uint16_t>(std::stoi(port)));
  std::string req = "POST /api/auth/token HTTP/1.1\r\nHost: x\r\nCookie: wanderkin_session=" + cookie +
                    "\r\nConnection: close\r\n\r\n";
  sendAll(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto body = got.find("\r\n\r\n");
  if (body == std::string::npos) return 1;
  // at("token") throws if the answer has no such field.
  std::printf("%s\n", std::string(boost::json::parse(got.substr(body + 4)).at("token").as_string()).c_str());
  return 0;
}

int upload(uint16_t port, int pid, int clients, size_t bytes, const std::string& path, const std::string& header) {
  std::atomic<bool> done{false};
  long peak = 0;
  // Samples every 20 ms and keeps the maximum; a -1 from a vanished process never lowers it since
  // peak starts at 0.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rssAnonKB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // One 1 MiB block is reused for every body.
  std::string chunk(1 << 20, 'x');
  std::mutex mu;
  std::map<int, int> statuses;
  std::atomic<size_t> sentTotal{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // Every client shares statuses under mu and adds to sentTotal atomically; a failed connect is
    // counted as status 0.
    threads.emplace_back([&] {
      int fd = connectTo(port);
      int status = 0;
      if (fd >= 0) {
        std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n" +
                           (header.empty() ? "" : header + "\r\n") + "Content-Length: " + std::to_string(bytes) +
                           "\r\n\r\n";
        bool ok = sendAll(fd, head.data(), head.size());
        // The loop stops at the first failed send; left shrinks only on success.
        for (size_t left = bytes; ok && left > 0;) {
          size_t n = std::min(left, chunk.size());
          ok = sendAll(fd, chunk.data(), n);
          if (ok) sentTotal += n;
          left -= ok ? n : 0;
        }
        // The status is read even after a failed send, so an answer sent before the whole body
        // went through is still counted.
        status = readStatus(fd, 120000);
        ::close(fd);
      }
      std::lock_guard lock(mu);
      ++statuses[status];
    });
  }
  for (auto& t : threads) t.join();
  auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  std::printf("uploads: %d x %zu MiB to %s in %.1f s; body bytes sent %.0f MiB; answers:", clients, bytes >> 20,
              path.c_str(), elapsed, sentTotal.load() / 1048576.0);
  for (auto [s, n] : statuses) std::printf(" %d x %d", n, s);
  // kB times 1024 over 1e6 gives decimal megabytes, e.g. 51200 kB prints 52.4 MB.
  std::printf("\npeak server RssAnon: %.1f MB (%ld kB)\n", peak * 1024 / 1e6, peak);
  return 0;
}

int flood(uint16_t port, int count, int seconds) {
  raiseFileLimit();
  std::vector<int> fds;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    int fd = connectTo(port, false);
    if (fd < 0) {
      ++failed;
      continue;
    }
    fds.push_back(fd);
  }
  // Half never say a word, half stall inside their headers.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Even-indexed connections send 21 bytes, a request line and an unfinished Host header; odd ones
  // send nothing.
  for (size_t i = 0; i < fds.size(); i += 2) (void)::send(fds[i], "GET / HTTP/1.1\r\nHost:", 21, MSG_NOSIGNAL);
  std::printf("flood: %d connections attempted, %zu opened, %d failed at once\n", count, fds.size(), failed);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  int closed = 0, neverAccepted = 0;
  for (int fd : fds) {
    char c;
    // A non-blocking peek: 0 means an orderly close, ECONNRESET a reset, and ENOTCONN a handshake
    // that never completed.
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) ++closed;
    if (n < 0 && errno == ENOTCONN) ++neverAccepted;
    ::close(fd);
  }
  // Closed: given up by the server at its cap, or reset by the kernel after
  // its full listen queue dropped the handshake.
  std::printf("flood: after %d s, %d of them closed or reset, %d never connected\n", seconds, closed, neverAccepted);
  return 0;
}

int probe(uint16_t port, int count) {
  std::vector<double> ms;
  double connectMax = 0;  // how much of the worst wait was the handshake
  int bad = 0;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    int fd = connectTo(port);
    // The connect time is kept apart so the summary shows how much of the wait was the handshake.
    connectMax = std::max(connectMax, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    int status = 0;
    if (fd >= 0) {
      const char req[] = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      sendAll(fd, req, sizeof req - 1);
      status = readStatus(fd, 30000);
      ::close(fd);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (status != 200) ++bad;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::sort(ms.begin(), ms.end());
  auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 100; });
  // Percentiles index the sorted list, e.g. 20 probes take the median at index 10 and p90 at index
  // 18.
  std::printf("/health: %d probes, %d failed; median %.1f ms, p90 %.1f ms, max %.1f ms (connect at most %.1f ms); %ld over 100 ms\n",
              count, bad, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), connectMax, static_cast<long>(over));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The subcommand and the argument count together choose the mode; anything else prints usage and
  // returns 2.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "token") return token(a[1], a[2], a[3]);
  if ((a.size() == 6 || a.size() == 7) && a[0] == "upload") {
    return upload(static_cast<uint16_t>(std::stoi(a[1])), std::stoi(a[2]), std::stoi(a[3]), std::stoull(a[4]), a[5],
                  a.size() == 7 ? a[6] : "");
  }
  if (a.size() == 4 && a[0] == "flood") return flood(static_cast<uint16_t>(std::stoi(a[1])), std::stoi(a[2]), std::stoi(a[3]));
  if (a.size() == 3 && a[0] == "probe") return probe(static_cast<uint16_t>(std::stoi(a[1])), std::stoi(a[2]));
  std::fprintf(stderr, "usage: see the comment at the top of edge_load.cpp\n");
  return 2;
}
