// The nearby cache on a clock of the test's own: freshness, the bound on
// entries with the least recently used dropped, and use from many threads.
#include "areas/lookups/nearby_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace areas::lookups {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// A fixed instant the tests count from; Find and Store take the time as an argument, so no real
// clock is read.
const NearbyCache::Time t0{std::chrono::hours(500000)};

// A one-element array holding n, so stored hits can be told apart by value.
json::array hits(int n) { return json::array{json::value(n)}; }

TEST(NearbyCache, KeepsHitsForHalfAnHour) {
  NearbyCache cache;
  cache.Store("k", hits(1), t0);
  EXPECT_EQ(cache.Find("k", t0 + 1799s), hits(1));
  EXPECT_EQ(cache.Find("other", t0), std::nullopt);
  EXPECT_EQ(cache.Find("k", t0 + 1800s), std::nullopt) << "30 minutes old is stale";
  EXPECT_EQ(cache.Size(), 0u) << "a stale entry is dropped when found";
  cache.Store("k", hits(2), t0 + 1800s);
  cache.Store("k", hits(3), t0 + 1900s);
  // Stored again at t0+1900s, the entry is 1750s old at t0+3650s and still fresh; counted from the
  // first store at t0+1800s it would be 1850s old and stale.
  EXPECT_EQ(cache.Find("k", t0 + 3650s), hits(3)) << "a store replaces, and its time counts";
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(NearbyCache, DropsTheLeastRecentlyUsed) {
  NearbyCache cache(3);
  cache.Store("a", hits(1), t0);
  cache.Store("b", hits(2), t0);
  cache.Store("c", hits(3), t0);
  ASSERT_TRUE(cache.Find("a", t0));  // "b" is now the least recently used
  cache.Store("d", hits(4), t0);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Find("b", t0), std::nullopt);
  for (const char* kept : {"a", "c", "d"}) EXPECT_TRUE(cache.Find(kept, t0)) << kept;
  cache.Store("c", hits(5), t0);  // replacing makes no room of its own
  EXPECT_EQ(cache.Size(), 3u);

  NearbyCache full;
  // 5000 distinct keys into the default capacity of 1000 leave only the last 1000, keys 4000 to
  // 4999, so 3999 is gone.
  for (int i = 0; i < 5000; ++i) full.Store(std::to_string(i), hits(i), t0);
  EXPECT_EQ(full.Size(), NearbyCache::kCapacity);
  EXPECT_TRUE(full.Find("4999", t0));
  EXPECT_FALSE(full.Find("3999", t0));
}

TEST(NearbyCache, KeepsWithinItsBytes) {
  auto text = [](size_t n) { return boost::json::array{boost::json::string(std::string(n, 'x'))}; };
  NearbyCache cache(100, 1000);
  cache.Store("huge", text(2000), t0);
  EXPECT_EQ(cache.Size(), 0u) << "hits larger than the budget are not kept";
  for (const char* key : {"a", "b", "c"}) cache.Store(key, text(300), t0);
  ASSERT_EQ(cache.Size(), 3u);
  // Each entry counts its key plus the serialised array, 1 + 304 = 305 bytes here; a fourth would
  // make 1220, so the tail entry a is evicted.
  cache.Store("d", text(300), t0);  // over 1000 bytes with "a"
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Find("a", t0));
  cache.Store("b", text(900), t0);  // a bigger replacement pushes the others out
  // Dropping the old b leaves c and d at 610 bytes; 610 + 905 is over 1000, so c goes, and 305 +
  // 905 still is, so d goes too.
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_TRUE(cache.Find("b", t0));
}

TEST(NearbyCache, SharedBetweenThreads) {
  NearbyCache cache(50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Keys cycle through 80 values across 8 threads, more than the capacity of 50, so finds,
        // stores and evictions race on the same entries.
        std::string key = std::to_string((i * 7 + t) % 80);
        if (auto got = cache.Find(key, t0 + std::chrono::seconds(i))) {
          EXPECT_EQ(got->size(), 1u);
        } else {
          cache.Store(key, hits(i), t0 + std::chrono::seconds(i));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.Size(), 50u);
}

}  // namespace
}  // namespace areas::lookups
