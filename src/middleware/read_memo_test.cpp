/*
 * Tests ReadMemo at fixed time points, so no result depends on the real clock.
 */
#include "middleware/read_memo.h"

#include <gtest/gtest.h>

namespace middleware {
namespace {

using namespace std::chrono_literals;
const ReadMemo::Clock::time_point t0{std::chrono::hours(1000)};

std::shared_ptr<const MemoAnswer> answer(std::string body) {
  return std::make_shared<const MemoAnswer>(MemoAnswer{"application/json", std::move(body), "\"t\""});
}

TEST(ReadMemo, KeepsAnAnswerOnlyWhileItsGenerationAndAgeHold) {
  ReadMemo memo(1 << 20, 60s);
  memo.Store("a", 7, t0, answer("A"));
  // An answer exactly maxAge old still counts as fresh.
  ASSERT_TRUE(memo.Find("a", 7, t0 + 60s));
  EXPECT_EQ(memo.Find("a", 7, t0)->body, "A");
  EXPECT_FALSE(memo.Find("b", 7, t0));

  struct Case {
    const char* what;
    std::uint64_t generation;
    ReadMemo::Clock::time_point now;
  } stale[] = {{"the data changed", 8, t0}, {"too old", 7, t0 + 61s}, {"the clock went back", 7, t0 - 1s}};
  // Each stale case stores the answer afresh, then checks the miss and that the entry is gone.
  // That leaves Bytes() at 0.
  for (const auto& c : stale) {
    memo.Store("a", 7, t0, answer("A"));
    EXPECT_FALSE(memo.Find("a", c.generation, c.now)) << c.what;
    EXPECT_FALSE(memo.Find("a", 7, t0)) << c.what << ": a stale answer is dropped";
  }
  EXPECT_EQ(memo.Bytes(), 0u);

  // A reader that started before a change finishes after a newer reader.
  memo.Store("a", 9, t0, answer("new"));
  // The answer at generation 8 arrives after generation 9 and is ignored.
  memo.Store("a", 8, t0, answer("old"));
  EXPECT_EQ(memo.Find("a", 9, t0)->body, "new");
}

TEST(ReadMemo, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  // Each entry here weighs 848 bytes: key 1, body 700, tag 3, type 16 and the fixed 128. So 9 fit
  // in 8192 and the tenth evicts a. After c is found again, storing k and then l evicts b and then
  // d.
  ReadMemo memo(8 * 1024, 60s);
  const std::string body(700, 'x');
  for (std::string key : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) memo.Store(key, 1, t0, answer(body));
  EXPECT_LE(memo.Bytes(), 8u * 1024);
  EXPECT_FALSE(memo.Find("a", 1, t0)) << "the oldest went first";
  ASSERT_TRUE(memo.Find("c", 1, t0));  // now the most recent
  memo.Store("k", 1, t0, answer(body));
  memo.Store("l", 1, t0, answer(body));
  EXPECT_TRUE(memo.Find("c", 1, t0));
  EXPECT_FALSE(memo.Find("d", 1, t0));

  // 2048 + 4 + 3 + 16 + 128 = 2199 bytes, which is more than 8192 / 8 = 1024, so Store refuses it.
  memo.Store("huge", 1, t0, answer(std::string(2 * 1024, 'x')));
  EXPECT_FALSE(memo.Find("huge", 1, t0)) << "one answer may take at most an eighth";
  ReadMemo off(0);
  EXPECT_FALSE(off.Enabled());
  off.Store("a", 1, t0, answer("A"));
  EXPECT_FALSE(off.Find("a", 1, t0));
}

}  // namespace
}  // namespace middleware
