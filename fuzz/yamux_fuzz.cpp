// Fuzz target for the yamux core: what the server sends, in pieces, while
// the client reads, writes, half-closes and releases its streams. Beyond
// "no crash", it checks the bounds the client relies on and aborts when one
// is broken.
//
// Input: a sequence of steps. A step's first byte picks what the client does
// with its streams (read, write, FIN, reset, release and reopen) and the
// size of the next piece of server bytes (low 5 bits, times 7, plus one);
// the piece follows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "connecttunnel/yamux.h"

namespace {

using namespace connecttunnel::yamux;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "yamux_fuzz: broken promise: %s\n", what);
    std::abort();
  }
}

// Every frame in an outbox is well formed; data never beyond what was allowed.
void checkOutbox(std::string_view out) {
  while (!out.empty()) {
    check(out.size() >= kHeaderBytes, "partial frame in the outbox");
    auto h = DecodeHeader(out.substr(0, kHeaderBytes));
    check(h.has_value(), "malformed frame in the outbox");
    size_t payload = h->type == Type::kData ? h->length : 0;
    check(out.size() >= kHeaderBytes + payload, "short data frame in the outbox");
    check(h->type != Type::kData || h->length <= Limits{}.maxDataFrame, "data frame over the frame limit");
    check(h->stream == 0 || h->stream % 2 == 1 || (h->flags & kRst), "client frame on an even stream");
    out.remove_prefix(kHeaderBytes + payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Limits limits{.maxStreams = 4};
  Core core(limits);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 2; ++i) ids.push_back(core.Open().value());
  checkOutbox(core.TakeOutbox());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string block(70000, 'w');
  char buf[4096];
  while (!input.empty()) {
    uint8_t step = uint8_t(input[0]);
    input.remove_prefix(1);
    size_t piece = std::min(input.size(), size_t(step & 0x1f) * 7 + 1);
    bool ended = core.Ended();
    core.Receive(input.substr(0, piece));
    input.remove_prefix(piece);
    size_t grown = core.OutboxBytes();
    // The server's bytes make at most a frame of answer per frame they hold.
    check(grown <= piece + kHeaderBytes, "outbox grew beyond the input");
    check(!ended || grown == 0, "bytes taken in after the end");
    std::string out = core.TakeOutbox();
    checkOutbox(out);
    if (!ended && core.Failed()) {
      check(out.size() >= kHeaderBytes && DecodeHeader(std::string_view(out).substr(out.size() - kHeaderBytes))->type ==
                                                  Type::kGoAway,
            "a protocol error without GoAway");
    }

    uint32_t id = ids[(step >> 5) % ids.size()];
    switch (step >> 6) {
      case 0:
        while (core.Read(id, buf) > 0) {
        }
        break;
      case 1: {
        auto before = core.State(id);
        size_t n = core.Write(id, block);
        check(!before || n <= before->sendWindow, "wrote beyond the server's window");
        break;
      }
      case 2:
        if (step & 0x10) {
          core.Reset(id);
        } else {
          core.CloseWrite(id);
        }
        break;
      case 3:
        core.Release(id);
        if (auto fresh = core.Open()) {
          for (auto& x : ids) {
            if (x == id) x = *fresh;
          }
        }
        break;
    }
    checkOutbox(core.TakeOutbox());
    check(core.Streams() <= limits.maxStreams, "more streams than the limit");
    for (uint32_t s : ids) {
      if (auto st = core.State(s)) check(st->readable <= kMaxWindow, "buffered beyond our window");
    }
  }
  return 0;
}
