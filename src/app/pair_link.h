// Getting the first person in on a headless server: a pairing link for the
// owner, printed with a QR code on the console. The link is a credential,
// so it goes to standard output only, never into the log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "database/database.h"
#include "pairing/offer.h"

namespace app {

// Where a console link points: the custom URL, else the tunnel's public
// URL, else PUBLIC_APP_URL, else http://<address>:<PORT>, the address being
// BIND_ADDR when it names one, else this machine's first non-loopback IPv4
// address (loopback when there is none).
std::string ConsoleBaseURL(const database::Handle& db, const config::Config& cfg);

// The text as a QR code drawn with Unicode half blocks, two module rows per
// line, light modules as blocks (for dark terminals), with a quiet zone.
core::Result<std::string> TerminalQR(std::string_view text);

// Writes the link and its QR code.
void PrintPairLink(std::FILE* out, const pairing::MintedOffer& minted);

// At start: when no admin has an unrevoked device, mints a single-use owner
// link valid for 24 hours and prints it, once per installation while it
// lasts (another server on the same database, or a restart, says when it
// was printed and how to get a new one). Failures are logged without the link.
void PrintFirstRunPairing(const database::Handle& db, const config::Config& cfg, std::FILE* out);

// "wanderkin-backend --pair-link": prints a fresh owner link and returns the
// exit status. Opens the database without the instance lock, so it works
// while another process serves the same data folder.
int RunPairLink(std::FILE* out);

}  // namespace app
