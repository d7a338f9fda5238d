// Binds a handler's endpoint method to a route:
//   api.Get("/trips", {areas::Bind(trips, &TripHandler::List)});
#pragma once

#include <memory>

#include "http/context.h"

namespace areas {

template <class P, class H>
http::Handler Bind(std::shared_ptr<P> h, core::Result<void> (H::*method)(http::Context&) const) {
  return [h = std::move(h), method](http::Context& c) { return ((*h).*method)(c); };
}

}  // namespace areas
