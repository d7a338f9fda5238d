#include "selfupdate/selfupdate.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/primitives.h"
#include "platform/files.h"

extern char** environ;

namespace selfupdate {
namespace {

namespace json = boost::json;

constexpr int kMaxRedirects = 5;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kBadSignature = "signature does not verify";

#ifdef _WIN32
constexpr bool kRunsInstaller = true;
constexpr const char* kDownloadSuffix = ".exe";
#else
constexpr bool kRunsInstaller = false;
constexpr const char* kDownloadSuffix = "";
#endif

// A file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

core::Error systemError(std::string what, int err) {
  return core::SystemError(std::move(what) + ": " + platform::ErrnoText(err), err);
}

// A new owner-only file `<prefix>XXXXXX<suffix>`: its path and descriptor.
core::Result<std::pair<std::string, int>> makeTemp(const std::string& prefix, std::string_view suffix) {
  std::string name = prefix + "XXXXXX" + std::string(suffix);
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return core::Fail(systemError("create " + prefix + "…", errno));
  ::fchmod(fd, 0600);
  return std::pair{name, fd};
}

// Where one transfer writes what it receives: into a file, or into memory
// up to a small bound; anything past `max` ends the transfer.
struct Sink {
  int fd = -1;
  std::string* memory = nullptr;
  std::size_t max = 0;
  std::size_t written = 0;
  bool full = false;
  bool failed = false;
  int err = 0;
  std::stop_token stop;

  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* s = static_cast<Sink*>(self);
    size_t len = size * n;
    if (s->written + len > s->max) {
      s->full = true;
      return 0;
    }
    if (s->memory) {
      s->memory->append(data, len);
    } else if (!platform::WriteAll(s->fd, {data, len})) {
      s->failed = true;
      s->err = errno;
      return 0;
    }
    s->written += len;
    return len;
  }
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Sink*>(self)->stop.stop_requested() ? 1 : 0;
  }
  core::Result<void> reset() {
    written = 0;
    if (memory) memory->clear();
    if (fd >= 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
      return core::Fail(systemError("truncate download", errno));
    }
    return {};
  }
};

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

// GET `url` into `sink` over https under the outbound rule, following a few
// redirects (each hop's address checked; the first is the installation's
// own setting): the final status.
core::Result<int> get(std::string url, Sink& sink, const Options& o, std::chrono::steady_clock::time_point deadline) {
  for (int hop = 0;; ++hop) {
    fetch::OutboundRule rule = o.rule;
    if (hop == 0) rule.allowPrivate = true;
    if (auto ok = fetch::CheckURL(url, rule, "https"); !ok) return std::unexpected(std::move(ok.error()));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return core::Fail("deadline passed");
    if (auto cleared = sink.reset(); !cleared) return std::unexpected(std::move(cleared.error()));

    Easy easy;
    if (!easy.h) return core::Fail("cannot make an HTTP client");
    fetch::Guard guard(rule);
    guard.Apply(easy.h, "https");
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<std::int64_t>(left.count(), 30000)));
    curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.max));
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &Sink::onData);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, &Sink::onProgress);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    if (!o.caFile.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, o.caFile.c_str());
    CURLcode rc = curl_easy_perform(easy.h);
    if (rc != CURLE_OK) {
      if (sink.failed) return core::Fail(systemError("write download", sink.err));
      if (sink.full || rc == CURLE_FILESIZE_EXCEEDED) {
        return core::Fail(fmt::format("download larger than {} bytes", sink.max));
      }
      if (rc == CURLE_ABORTED_BY_CALLBACK && sink.stop.stop_requested()) return core::Fail("stopped");
      return core::Fail(guard.Failure(rc));
    }
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      if (hop == kMaxRedirects) return core::Fail(fmt::format("more than {} redirects", kMaxRedirects));
      url = next;
      continue;
    }
    return static_cast<int>(status);
  }
}

// Whether `signature` is the release key's Ed25519 signature of the file.
core::Result<bool> verifies(int fd, std::string_view signature, std::string_view publicKeyText) {
  auto key = crypto::Base64URLDecode(publicKeyText);
  if (!key || key->size() != 32) return core::Fail("the release key is not base64url of 32 bytes");
  if (signature.size() != kSignatureBytes) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::Fail(systemError("stat download", errno));
  // Ed25519 signs the whole message at once: it is mapped, not read into memory.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>("");
  void* map = MAP_FAILED;
  if (st.st_size > 0) {
    map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return core::Fail(systemError("map download", errno));
    bytes = static_cast<const unsigned char*>(map);
  }
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key->data()), key->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), bytes,
                             size_t(st.st_size)) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (map != MAP_FAILED) ::munmap(map, size_t(st.st_size));
  return ok;
}

// Waits `d` unless a stop comes first.
bool pause(std::chrono::milliseconds d, std::stop_token stop) {
  for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(50), d));
  }
  return !stop.stop_requested();
}

std::string tempPrefix(const Options& o) {
  std::string dir = o.tempDir;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  return platform::JoinPath(dir, "wanderkin-update-");
}

core::Result<std::string> runningProgram() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::Fail("cannot find the running program: " + ec.message());
  return path.string();
}

// The running program's arguments, without its own name.
std::vector<std::string> runningArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Puts the checked download in place of `target` in one step: a copy in the
// same folder, flushed to disk and made executable, renamed over it.
core::Result<void> replace(const std::string& download, const std::string& target) {
  Fd from(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.fd < 0) return core::Fail(systemError("open download", errno));
  auto temp = makeTemp(target + ".update-", "");
  if (!temp) return std::unexpected(std::move(temp.error()));
  Fd to(temp->second);
  auto fail = [&](std::string what, int err) {
    ::unlink(temp->first.c_str());
    return core::Fail(systemError(std::move(what), err));
  };
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read download", errno);
    if (n == 0) break;
    if (!platform::WriteAll(to.fd, {buffer, size_t(n)})) return fail("write " + temp->first, errno);
  }
  if (::fchmod(to.fd, 0755) != 0) return fail("chmod " + temp->first, errno);
  if (::fsync(to.fd) != 0) return fail("fsync " + temp->first, errno);
  if (::rename(temp->first.c_str(), target.c_str()) != 0) return fail("rename over " + target, errno);
  // The rename itself reaches the disk with the folder.
  std::string folder = std::filesystem::path(target).parent_path().string();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

// The installer starts as a process of its own; the new program file takes
// over this process, so the instance lock and the port are free for it at once.
core::Result<void> handOver(const Handover& h) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(h.program.c_str()));
  for (const auto& a : h.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (!kRunsInstaller) {
    ::execv(h.program.c_str(), argv.data());
    return core::Fail(systemError("exec " + h.program, errno));
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, h.program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return core::Fail(systemError("start " + h.program, err));
  return {};
}

}  // namespace

std::string_view InstallerPath() {
#if defined(_WIN32)
  return "/download/windows";
#elif defined(__aarch64__)
  return "/download/linux-arm64";
#else
  return "/download/linux-amd64";
#endif
}

std::string InstallerURL(std::string_view hubBaseURL) { return std::string(hubBaseURL) + std::string(InstallerPath()); }

json::object State::ToJSON() const {
  json::object o{{"running", running}, {"finished", finished}};
  if (!error.empty()) o["error"] = error;
  return o;
}

Updater::Updater(std::string installerURL, Options options)
    : installerURL_(std::move(installerURL)), options_(std::move(options)) {
  if (options_.publicKey.empty()) options_.publicKey = kReleasePublicKey;
  if (!options_.start) options_.start = handOver;
  if (!options_.exit) options_.exit = [] { std::_Exit(0); };
}

Updater::~Updater() {
  std::jthread worker;
  {
    std::lock_guard lock(mu_);
    worker = std::move(worker_);
  }
}

void Updater::Start() {
  std::lock_guard lock(mu_);
  if (state_.running) return;
  state_.running = true;
  state_.error.clear();
  // The last attempt's thread has finished with the state; only its exit is left.
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this](std::stop_token stop) {
    auto done = run(stop);
    std::lock_guard lock(mu_);
    state_.running = false;
    if (done) {
      state_.finished = true;
    } else {
      state_.error = done.error().Text();
    }
  });
}

State Updater::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

core::Result<std::string> Updater::download(std::stop_token stop) {
  auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  auto temp = makeTemp(tempPrefix(options_), kDownloadSuffix);
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto& [path, fd] = *temp;
  Fd file(fd);
  auto fail = [&path](core::Error e) {
    ::unlink(path.c_str());
    return core::Fail(std::move(e));
  };

  Sink body{.fd = file.fd, .max = kMaxDownloadBytes, .stop = stop};
  auto status = get(installerURL_, body, options_, deadline);
  if (!status) return fail(std::move(status.error()));
  if (*status != 200) return fail(core::Error(fmt::format("unexpected status {}", *status)));

  std::string signature;
  Sink sig{.memory = &signature, .max = 4096, .stop = stop};
  auto sigStatus = get(installerURL_ + ".sig", sig, options_, deadline);
  if (!sigStatus) return fail(core::Error::Wrap("signature", std::move(sigStatus.error())));
  auto good = *sigStatus == 200 ? verifies(file.fd, signature, options_.publicKey) : core::Result<bool>(false);
  if (!good) return fail(std::move(good.error()));
  if (!*good) return fail(core::Error(std::string(kBadSignature)));
  return path;
}

core::Result<void> Updater::run(std::stop_token stop) {
  auto path = download(stop);
  if (!path) return core::Wrapped("download installer", std::move(path.error()));
  auto removeDownload = [&path] { ::unlink(path->c_str()); };

  Handover handover;
  if (kRunsInstaller) {
    handover = {.program = *path, .args = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NOCANCEL"}};
  } else {
    std::string target = options_.target;
    if (target.empty()) {
      auto running = runningProgram();
      if (!running) {
        removeDownload();
        return core::Wrapped("replace program", std::move(running.error()));
      }
      target = *running;
    }
    auto replaced = replace(*path, target);
    removeDownload();
    if (!replaced) return core::Wrapped("replace program", std::move(replaced.error()));
    handover = {.program = target, .args = runningArguments()};
  }

  if (!pause(options_.pause, stop)) return core::Fail("stopped");
  if (auto started = options_.start(handover); !started) {
    return core::Wrapped(kRunsInstaller ? "launch installer" : "start new program", std::move(started.error()));
  }
  if (!pause(options_.pause, stop)) return core::Fail("stopped");
  options_.exit();
  return {};
}

std::unique_ptr<Updater> newSelfUpdater(std::string installerURL, Options options) {
  return std::make_unique<Updater>(std::move(installerURL), std::move(options));
}

}  // namespace selfupdate
