/*
 * Loads the server's key pair from the lowest-id server_identities row, or makes and stores one
 * when the table is empty. Keys are stored as standard base64 text and decoded back into 32-byte
 * arrays. Creation generates a key pair outside any lock, then checks again and inserts inside a
 * transaction. If another caller stored a row first, that row is returned instead of the new one.
 */
#include <sodium.h>

#include "model/model.h"
#include "pairing/pairing.h"

namespace pairing {
namespace {

std::string base64(const std::array<unsigned char, 32>& key) {
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_bin2base64 writes a NUL-terminated string into out, which the std::string is built
  // from.
  return out;
}

bool decodeKey(const std::string& text, std::array<unsigned char, 32>& key) {
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // The end check rejects trailing characters after valid base64. The length check rejects text
  // that decodes to fewer than 32 bytes.
  return end == text.data() + text.size() && len == key.size();
}

core::Result<Identity> decode(const model::ServerIdentity& row) {
  Identity id;
  id.ServerID = row.ServerID;
  if (!decodeKey(row.PublicKey, id.PublicKey)) return core::Fail("pairing: invalid stored public key");
  if (!decodeKey(row.SecretKey, id.SecretKey)) return core::Fail("pairing: invalid stored secret key");
  return id;
}

core::Result<model::ServerIdentity> firstRow(const database::Handle& db) {
  return model::First<model::ServerIdentity>(db, "", {}, "ORDER BY server_id LIMIT 1");
}

}  // namespace

std::string Identity::PublicKeyB64() const { return base64(PublicKey); }

core::Result<Identity> LoadOrCreateIdentity(const database::Handle& db) {
  auto existing = firstRow(db);
  if (existing) return decode(*existing);
  // Only an empty table leads to creation. Any other read error is returned, so a failing read
  // cannot produce a second identity.
  if (!existing.error().Is(database::kNoRows)) return std::unexpected(std::move(existing.error()));

  if (sodium_init() < 0) return core::Fail("pairing: libsodium could not start");
  Identity made;
  if (crypto_box_keypair(made.PublicKey.data(), made.SecretKey.data()) != 0) {
    return core::Fail("pairing: could not make a key pair");
  }
  model::ServerIdentity row;
  row.ServerID = model::NewID();
  row.PublicKey = base64(made.PublicKey);
  row.SecretKey = base64(made.SecretKey);
  row.CreatedAt = core::Time::Now();
  // The raw secret bytes are wiped here. From now on only row's base64 text carries the secret,
  // and decode rebuilds the Identity from it.
  sodium_memzero(made.SecretKey.data(), made.SecretKey.size());

  // Each caller makes its own random server id, so the primary key alone
  // cannot pick a winner: check again and insert under a lock (SQLite's
  // write lock; an explicit table lock on PostgreSQL). A savepoint when
  // the caller is in a transaction, so a failure leaves that usable.
  auto stored = db.Transaction([&](database::Tx& tx) -> core::Result<model::ServerIdentity> {
    if (tx.IsPostgres()) {
      if (auto r = tx.Exec("LOCK TABLE server_identities IN SHARE ROW EXCLUSIVE MODE"); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // A row found here was stored by another caller after the first read. Returning it, or a read
    // error other than no rows, skips the insert.
    if (auto winner = firstRow(tx); winner || !winner.error().Is(database::kNoRows)) return winner;
    if (auto r = model::Create(tx, row); !r) return std::unexpected(std::move(r.error()));
    return row;
  });
  // When the transaction fails, another caller may have stored its identity meanwhile. The code
  // reads again and returns the transaction's error only if that read also fails.
  if (!stored) {
    auto winner = firstRow(db);
    if (!winner) return std::unexpected(std::move(stored.error()));
    return decode(*winner);
  }
  // Decoding the stored row gives the same result shape as loading an existing identity.
  return decode(*stored);
}

}  // namespace pairing
