/*
 * Downloads a release over https into an owner-only temporary file, checks its detached Ed25519
 * signature and hands over to it. Updater::Start runs run() on a jthread. run calls download,
 * which fetches the file and then "<url>.sig" under one shared deadline and unlinks the file on
 * any failure. On Linux, replace copies the checked file next to the target and renames it over,
 * and handOver execs it with the current arguments; on Windows the download is started as the
 * installer. state_ and worker_ are shared between the caller and the worker under mu_, and the
 * exit option runs only after the handover has started and the pause has passed.
 */
#include "selfupdate/selfupdate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "crypto/primitives.h"
#include "platform/files.h"
#include "platform/process.h"

namespace selfupdate {
namespace {

namespace json = boost::json;

// Caps the redirect hops fetch::Open follows; the schemes field in get holds each hop to https.
constexpr int kMaxRedirects = 5;
// An Ed25519 signature is 64 bytes, so a .sig body of any other length is rejected before the file
// is mapped.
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
  // -1 means no descriptor, so the destructor skips close after a failed open.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Joins the caller's wording to the errno text and keeps the number alongside.
core::Error systemError(std::string what, int err) {
  return core::SystemError(std::move(what) + ": " + platform::ErrnoText(err), err);
}

// A new owner-only file `<prefix>XXXXXX<suffix>`: its path and descriptor.
core::Result<std::pair<std::string, int>> makeTemp(const std::string& prefix, std::string_view suffix) {
  std::string name = prefix + "XXXXXX" + std::string(suffix);
  // mkstemps swaps the six X's for a unique sequence and creates the file exclusively; the suffix
  // length tells it how many trailing characters to leave alone, e.g. 4 for ".exe".
  int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return core::Fail(systemError("create " + prefix + "…", errno));
  ::fchmod(fd, 0600);
  // The caller owns the descriptor and, from here on, unlinks the path on its own failures.
  return std::pair{name, fd};
}

// GET `url` over https under the outbound rule (the first address is the
// installation's own setting), handing the body of a 200 to `write` piece by
// piece: the final status.
core::Result<int> get(const std::string& url, std::size_t maxBytes, const Options& o,
                      std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                      const std::function<core::Result<void>(std::string_view)>& write) {
  // The deadline and stop token go into the request, so a slow or stopped fetch ends inside it;
  // maxBytes caps the body.
  auto answer = fetch::Open({.url = url,
                             .deadline = deadline,
                             .maxBytes = maxBytes,
                             .configured = true,
                             .maxRedirects = kMaxRedirects,
                             .schemes = "https",
                             .caFile = o.caFile,
                             .stop = stop},
                            o.rule);
  if (!answer) {
    // Said without the hop ("request", "redirect") it failed on.
    const core::Error* cause = answer.error().Cause();
    return core::Fail(cause ? *cause : answer.error());
  }
  // A non-200 status is returned as a value with the body unread: the release GET treats it as a
  // failure, the signature GET as not verified.
  int status = (*answer)->Status();
  if (status != 200) return status;
  for (;;) {
    auto piece = (*answer)->Next();
    if (!piece) return std::unexpected(std::move(piece.error()));
    // An empty piece marks the end of the body.
    if (piece->empty()) return status;
    // A failing writer ends the transfer with the writer's own error.
    if (auto r = write(*piece); !r) return std::unexpected(std::move(r.error()));
  }
}

// Whether `signature` is the release key's Ed25519 signature of the file.
core::Result<bool> verifies(int fd, std::string_view signature, std::string_view publicKeyText) {
  auto key = crypto::Base64URLDecode(publicKeyText);
  // A malformed configured key is an error, whereas a bad signature is only a false result.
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
  // The chain short-circuits: a failed key or context allocation gives false, and the free calls
  // below accept null.
  bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), bytes,
                             size_t(st.st_size)) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  // map is still MAP_FAILED when the file was empty, so only a real mapping is undone.
  if (map != MAP_FAILED) ::munmap(map, size_t(st.st_size));
  return ok;
}

// Waits `d` unless a stop comes first.
bool pause(std::chrono::milliseconds d, std::stop_token stop) {
  // Sleeps in slices of at most 50 ms so a stop is seen within one slice, e.g. about 40 slices for
  // 2000 ms; with d of 0 the loop never runs and only the stop is checked.
  for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(50), d));
  }
  // A stop that arrives during the last slice still counts as stopped.
  return !stop.stop_requested();
}

std::string tempPrefix(const Options& o) {
  std::string dir = o.tempDir;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both fall back to /tmp.
    dir = t && *t ? t : "/tmp";
  }
  return platform::JoinPath(dir, "wanderkin-update-");
}

core::Result<std::string> runningProgram() {
  std::error_code ec;
  // The Linux link names the file of the running executable.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::Fail("cannot find the running program: " + ec.message());
  return path.string();
}

// The running program's arguments, without its own name.
std::vector<std::string> runningArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // cmdline ends each argument with a NUL. For "prog\0-a\0" the loop yields "prog" and "-a", and
  // start then equals the size, so the trailing NUL adds no empty argument.
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Drops argv[0]; handOver puts the program path back in front.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Puts the checked download in place of `target` in one step: a copy in the
// same folder, flushed to disk and made executable, renamed over it.
core::Result<void> replace(const std::string& download, const std::string& target) {
  Fd from(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.fd < 0) return core::Fail(systemError("open download", errno));
  // The copy sits next to target so the rename stays on one filesystem and is atomic; a rename
  // across filesystems fails with EXDEV.
  auto temp = makeTemp(target + ".update-", "");
  if (!temp) return std::unexpected(std::move(temp.error()));
  Fd to(temp->second);
  // Once the temporary file exists, each failure removes it so no half-written copy is left in the
  // program folder; Fd still closes the descriptor.
  auto fail = [&](std::string what, int err) {
    ::unlink(temp->first.c_str());
    return core::Fail(systemError(std::move(what), err));
  };
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from.fd, buffer, sizeof buffer);
    // An interrupted read is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read download", errno);
    if (n == 0) break;
    if (!platform::WriteAll(to.fd, {buffer, size_t(n)})) return fail("write " + temp->first, errno);
  }
  // 0755 replaces the owner-only 0600 from makeTemp so the new file is executable.
  if (::fchmod(to.fd, 0755) != 0) return fail("chmod " + temp->first, errno);
  // The contents reach the disk before the rename, so after a crash target holds either the old
  // file or the whole new one.
  if (::fsync(to.fd) != 0) return fail("fsync " + temp->first, errno);
  if (::rename(temp->first.c_str(), target.c_str()) != 0) return fail("rename over " + target, errno);
  // The rename itself reaches the disk with the folder.
  std::string folder = std::filesystem::path(target).parent_path().string();
  // An empty parent means a bare relative name, i.e. the current directory; a folder that cannot
  // be opened is skipped, since the rename already took effect.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

// Descriptors that would outlive an exec (the listening socket, the
// database's lock) are closed by it, so the new program can take them.
void closeOnExec() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Each entry name is a descriptor number; atoi of a non-number gives 0, which the > 2 test
    // skips along with stdin, stdout and stderr.
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

// The installer starts as a process of its own; the new program file takes
// over this process, so the instance lock and the port are free for it at once.
core::Result<void> handOver(const Handover& h) {
#ifdef _WIN32
  return platform::StartDetached(h.program, h.args);
#else
  // argv points into h's strings, which live until execv; the list ends with the null that execv
  // requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(h.program.c_str()));
  for (const auto& a : h.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Runs just before execv, so any descriptor still open at that moment is covered.
  closeOnExec();
  ::execv(h.program.c_str(), argv.data());
  // execv returns only on failure, so reaching this line means the exec failed.
  return core::Fail(systemError("exec " + h.program, errno));
#endif
}

}  // namespace

// Chosen at compile time: Windows, then arm64, otherwise amd64.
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
  // Empty options fall back to the built-in key, to handOver and to _Exit(0), which skips
  // destructors and atexit handlers.
  if (options_.publicKey.empty()) options_.publicKey = kReleasePublicKey;
  if (!options_.start) options_.start = handOver;
  if (!options_.exit) options_.exit = [] { std::_Exit(0); };
}

Updater::~Updater() {
  // The thread is moved out under the lock but destroyed after the lock is released. The jthread
  // destructor requests a stop and joins, and the worker takes mu_ at its end, so joining while
  // holding mu_ would deadlock.
  std::jthread worker;
  {
    std::lock_guard lock(mu_);
    worker = std::move(worker_);
  }
}

void Updater::Start() {
  std::lock_guard lock(mu_);
  // A second Start during an attempt does nothing, so two starts download once.
  if (state_.running) return;
  state_.running = true;
  // running is set before the thread exists, so state() read right after Start already shows it.
  state_.error.clear();
  // The last attempt's thread has finished with the state; only its exit is left.
  if (worker_.joinable()) worker_.join();
  // The lambda receives the jthread's own stop token, which the destructor triggers; run passes it
  // to the fetches and the pauses.
  worker_ = std::jthread([this](std::stop_token stop) {
    auto done = run(stop);
    std::lock_guard lock(mu_);
    // running is cleared in the same locked step that records the outcome, so a caller never sees
    // running false without a result.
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
  // One deadline covers both the release and its signature, counted from the start of the
  // download.
  auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  auto temp = makeTemp(tempPrefix(options_), kDownloadSuffix);
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto& [path, fd] = *temp;
  // Fd closes the descriptor on every return; fail also unlinks the file, so only a verified
  // download survives.
  Fd file(fd);
  auto fail = [&path](core::Error e) {
    ::unlink(path.c_str());
    return core::Fail(std::move(e));
  };

  // Each piece is written to disk as it arrives, bounded by kMaxDownloadBytes.
  auto status = get(installerURL_, kMaxDownloadBytes, options_, deadline, stop, [&](std::string_view piece) {
    if (platform::WriteAll(file.fd, piece)) return core::Result<void>();
    return core::Result<void>(core::Fail(systemError("write download", errno)));
  });
  if (!status) return fail(std::move(status.error()));
  if (*status != 200) return fail(core::Error(fmt::format("unexpected status {}", *status)));

  std::string signature;
  // The signature body is gathered in memory, at most 4096 bytes.
  auto sigStatus = get(installerURL_ + ".sig", 4096, options_, deadline, stop, [&](std::string_view piece) {
    signature.append(piece);
    return core::Result<void>();
  });
  if (!sigStatus) return fail(core::Error::Wrap("signature", std::move(sigStatus.error())));
  // A signature status other than 200 counts as not verified and gets the same message as a wrong
  // signature; verifies reads through the descriptor the file was written with.
  auto good = *sigStatus == 200 ? verifies(file.fd, signature, options_.publicKey) : core::Result<bool>(false);
  if (!good) return fail(std::move(good.error()));
  if (!*good) return fail(core::Error(std::string(kBadSignature)));
  // On success the file stays, and run removes it or runs it.
  return path;
}

core::Result<void> Updater::run(std::stop_token stop) {
  auto path = download(stop);
  if (!path) return core::Wrapped("download installer", std::move(path.error()));
  // Captures the result by reference; only the Linux branch calls it.
  auto removeDownload = [&path] { ::unlink(path->c_str()); };

  Handover handover;
  if (kRunsInstaller) {
    // The checked download itself is run here, so it is not removed.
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
    // The download is removed whether or not replace succeeded, because target now holds its own
    // copy.
    auto replaced = replace(*path, target);
    removeDownload();
    if (!replaced) return core::Wrapped("replace program", std::move(replaced.error()));
    // The new program gets the same arguments as this one.
    handover = {.program = target, .args = runningArguments()};
  }

  // A stop during either pause ends the attempt before the handover, or before exiting.
  if (!pause(options_.pause, stop)) return core::Fail("stopped");
  if (auto started = options_.start(handover); !started) {
    return core::Wrapped(kRunsInstaller ? "launch installer" : "start new program", std::move(started.error()));
  }
  if (!pause(options_.pause, stop)) return core::Fail("stopped");
  // With the default exit this call does not return; the tests count it instead.
  options_.exit();
  return {};
}

std::unique_ptr<Updater> newSelfUpdater(std::string installerURL, Options options) {
  return std::make_unique<Updater>(std::move(installerURL), std::move(options));
}

}  // namespace selfupdate
