#include "areas/pair/register.h"

#include <chrono>
#include <memory>

#include "areas/common/bind.h"
#include "areas/pair/pair_handler.h"
#include "http/rate_limiter.h"

namespace areas::pair {

void RegisterPairRoute(http::Router& router, const areas::Deps& deps) {
  auto h = std::make_shared<PairHandler>(deps.db, deps.cfg, deps.now);
  auto limiter = std::make_shared<http::FixedWindowLimiter>(10, std::chrono::seconds(60));
  http::Handler limit = [limiter, mw = limiter->Middleware()](http::Context& c) { return mw(c); };
  // Open to anyone: a code and a device name, nothing larger.
  router.Post("/api/pair", {http::BodyLimit(8 * 1024), std::move(limit), Bind(h, &PairHandler::Pair)});
}

}  // namespace areas::pair
