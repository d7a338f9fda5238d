// Fuzz target for the tunnel's control stream: frames cut from bytes in
// pieces, the switch to the cipher after the first frame, and the messages
// read from the frames. Beyond "no crash", it checks the promises the client
// relies on and aborts when one is broken.
//
// Input: the first byte sets the piece size (low 6 bits, plus one) and
// whether the control cipher starts after the first frame (top bit); the
// rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "connecttunnel/control_cipher.h"
#include "connecttunnel/messages.h"

namespace {

using namespace connecttunnel;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tunnel_messages_fuzz: broken promise: %s\n", what);
    std::abort();
  }
}

void onFrame(const Frame& f) {
  check(f.body.size() <= size_t(kMaxBodyBytes), "body over the limit");
  check(KnownType(f.type), "unknown type let through");
  auto m = Decode(f);
  if (!m) return;
  check(TypeOf(*m) == f.type, "message of another type");
  // What was read writes back to something that reads the same.
  auto again = Decode(ToFrame(*m));
  check(again.has_value(), "a read message does not read back");
  check(*again == *m, "round trip changed the message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = (data[0] & 0x3f) + 1;
  bool encrypt = data[0] & 0x80;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ControlReader reader;
  bool first = true;
  for (size_t at = 0; at < input.size(); at += piece) {
    reader.Feed(input.substr(at, piece));
    for (;;) {
      auto next = reader.Next();
      if (!next || !*next) break;
      onFrame(**next);
      if (first && encrypt) reader.StartDecrypting(ControlKey(""));
      first = false;
    }
    // Never more than one frame's worth waiting beyond the last piece.
    check(reader.Buffered() <= kFrameHeaderBytes + size_t(kMaxBodyBytes) + piece + kCipherIvBytes,
          "decoder holds more than one frame");
  }
  return 0;
}
