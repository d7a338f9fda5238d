/*
 * Builds the owner pairing link for a headless server and prints it with a QR code. ConsoleBaseURL
 * picks the address the link points at, and TerminalQR draws the link as text. PrintPairLink
 * writes both. PrintFirstRunPairing runs at start: it checks that no owner device exists, claims a
 * stored timestamp so only one server on a database mints the link, and then prints it.
 * RunPairLink does the same minting for the command line, without that first-run check.
 */
#include "app/pair_link.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <qrencode.h>

#include <memory>

#include "app/backend.h"
#include "config/settings_store.h"
#include "logging/logger.h"
#include "persistence/persistence.h"

namespace app {
namespace {

// Light border, in modules, on every side of the code. It is drawn by the bounds check in dark(),
// which treats any point outside the symbol as not dark.
constexpr int kQuietZone = 2;

// The first IPv4 address of an interface that is up and not loopback.
std::string firstLANAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  // Frees the list on every return, including the early return from inside the loop.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  }
  return "";
}

}  // namespace

std::string ConsoleBaseURL(const database::Handle& db, const config::Config& cfg) {
  // A non-empty resolved public URL wins outright. Only when it is empty does the link fall back
  // to a local http address.
  if (auto url = pairing::resolveConnectPublicURL(db, cfg); !url.empty()) return url;
  std::string host = cfg.BindAddr;
  // A wildcard or missing bind address cannot be reached from another device, so a concrete LAN
  // address is looked up instead.
  if (host.empty() || host == "0.0.0.0") host = firstLANAddress();
  if (host.empty()) host = "127.0.0.1";
  return "http://" + host + ":" + (cfg.Port.empty() ? "9088" : cfg.Port);
}

core::Result<std::string> TerminalQR(std::string_view text) {
  std::string data(text);
  // Version 0 lets the library pick the smallest symbol that fits, with low error correction in
  // 8-bit mode. The unique_ptr frees it on every path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                      QRcode_free);
  if (!qr) return core::Fail("qr: cannot encode the link");
  const int width = qr->width;
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    // Only the low bit of each module byte marks a dark module.
    return (qr->data[y * width + x] & 1) != 0;
  };
  std::string out;
  // Each output line covers two module rows, y and y+1. For width 21 with a quiet zone of 2, y
  // runs -2, 0, …, 22, giving 13 lines of 25 characters.
  for (int y = -kQuietZone; y < width + kQuietZone; y += 2) {
    for (int x = -kQuietZone; x < width + kQuietZone; ++x) {
      // Light modules are drawn as ink. The bottom half is dropped past the last quiet row: at
      // width 21 and y = 22, y+1 = 23 equals width + quiet zone, so only the top half can show.
      bool top = !dark(x, y), bottom = !dark(x, y + 1) && y + 1 < width + kQuietZone;
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += '\n';
  }
  return out;
}

void PrintPairLink(std::FILE* out, const pairing::MintedOffer& minted) {
  std::string text = "\nPair a device as the owner: open this link on it (works once, until " +
                     minted.offer.ExpiresAt + "):\n\n  " + minted.link + "\n\n";
  // If QR encoding fails, the link is still printed, just without a code.
  if (auto qr = TerminalQR(minted.link)) text += *qr + "\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

namespace {

// When the first-run link was printed: servers that share one database
// print it once while it lasts, whichever starts first.
constexpr std::string_view kFirstRunLinkKey = "first_run_pair_link_at";

void printAlreadyShown(std::FILE* out, std::string_view printedAt) {
  std::string text = "\nA pairing link for the owner was already printed at " + std::string(printedAt) +
                     " (by a server on this database, or before a restart); it works once, for 24 hours.\n"
                     "For a new link, run: wanderkin-backend --pair-link\n\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

}  // namespace

void PrintFirstRunPairing(const database::Handle& db, const config::Config& cfg, std::FILE* out) {
  auto paired = pairing::OwnerHasDevice(db);
  // When the device state cannot be read, nothing is printed and only the error is logged, not the
  // link.
  if (!paired) {
    logging::Warn("pairing: cannot tell whether the owner has a device", {{"error", paired.error()}});
    return;
  }
  if (*paired) return;
  const core::Time now = core::Time::Now();
  std::string previous = config::ResolveSetting(&db, kFirstRunLinkKey, "");
  // An empty or unparsable stored time leaves at unset, so a fresh link is minted. A stored time
  // less than one offer lifetime old only prints the reminder.
  if (auto at = core::ParseRfc3339(previous); at && now.instant < at->instant + pairing::kFirstRunOfferLifetime) {
    printAlreadyShown(out, previous);
    return;
  }
  // Compare-and-swap on the stored time. The new time is written only if the value is still the
  // one read above, so two servers racing here cannot both mint.
  auto claimed = config::ReplaceSetting(db, kFirstRunLinkKey, previous, core::FormatRfc3339(now));
  if (!claimed) {
    logging::Warn("pairing: cannot record the first pairing link", {{"error", claimed.error()}});
    return;
  }
  // False means another server wrote the key after our read. Its time is re-read so the reminder
  // shows the time it actually printed.
  if (!*claimed) {
    printAlreadyShown(out, config::ResolveSetting(&db, kFirstRunLinkKey, ""));
    return;
  }
  auto minted = pairing::MintOwnerPairLink(db, cfg, ConsoleBaseURL(db, cfg), now);
  if (!minted) {
    logging::Warn("pairing: cannot make the first pairing link", {{"error", minted.error()}});
    return;
  }
  PrintPairLink(out, *minted);
}

int RunPairLink(std::FILE* out) {
  config::Config cfg = config::Load();
  auto db = persistence::Open(cfg.DatabaseURL, cfg.DataDir);
  if (!db) {
    std::fprintf(stderr, "wanderkin-backend: database unavailable: %s\n", db.error().Text().c_str());
    return 1;
  }
  // Fills in the public app URL and other settings from the store first, so ConsoleBaseURL sees
  // them just as the running server would.
  resolveSettings(cfg, *db);
  auto minted = pairing::MintOwnerPairLink(*db, cfg, ConsoleBaseURL(*db, cfg), core::Time::Now());
  if (!minted) {
    std::fprintf(stderr, "wanderkin-backend: cannot make a pairing link: %s\n", minted.error().Text().c_str());
    return 1;
  }
  PrintPairLink(out, *minted);
  return 0;
}

}  // namespace app
