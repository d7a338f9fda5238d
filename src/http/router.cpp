#include "http/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/text.h"

namespace http {
namespace {

// A gate keeps its own type so the router can tell it from other handlers.
struct GateHandler {
  Handler inner;
  core::Result<void> operator()(Context& c) const { return inner(c); }
};

// So is a handler that never blocks.
struct QuickHandler {
  Handler inner;
  AnswersFn answers;
  core::Result<void> operator()(Context& c) const { return inner(c); }
};

// A route's traits; passes the request on.
struct TraitsHandler {
  RouteTraits traits;
  core::Result<void> operator()(Context& c) const { return c.Next(); }
};

void defaultErrorHandler(Context& c, const core::Error& e) {
  const core::Error* h = e.HttpError();
  if (h && !h->Code().empty()) {
    (void)WriteErrorBody(c, h->Status(), h->Message(), h->Code(), h->Details());
    return;
  }
  (void)c.Send(h ? h->Status() : 500, "text/plain; charset=utf-8", h ? h->Message() : "internal server error");
}

}  // namespace

Handler Gate(Handler handler) { return GateHandler{std::move(handler)}; }

Handler Quick(Handler handler, AnswersFn answers) { return QuickHandler{std::move(handler), answers}; }

// A gate, so that the guards after it still run before the body is read.
Handler Traits(RouteTraits traits) { return Gate(TraitsHandler{traits}); }

Router::Router() : errorHandler_(defaultErrorHandler) {}

Router::Entry Router::makeEntry(std::string_view method, std::string_view path, bool prefix, Handler handler) {
  Entry e;
  e.method = std::string(method);
  e.prefix = prefix;
  core::ForEachPathSegment(path, [&](std::string_view seg) {
    Segment s;
    if (!seg.empty() && seg.front() == ':') {
      s.param = std::string(seg.substr(1));
    } else {
      for (char ch : seg) s.text += core::AsciiLower(ch);
    }
    e.segments.push_back(std::move(s));
  });
  e.gate = handler.target<GateHandler>() != nullptr;
  if (const auto* q = handler.target<QuickHandler>()) {
    e.quick = true;
    e.answers = q->answers;
  }
  e.handler = std::move(handler);
  return e;
}

void Router::addEntry(std::string_view method, std::string_view path, bool prefix, Handler handler) {
  entries_.push_back(makeEntry(method, path, prefix, std::move(handler)));
}

// Whether route `a` takes precedence over route `b` for some path both
// match: at the first position where one has a literal and the other a
// parameter, `a` has the literal.
bool Router::outranks(const Entry& a, const Entry& b) {
  if (a.prefix || b.prefix || a.segments.size() != b.segments.size()) return false;
  bool ahead = false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    const Segment &x = a.segments[i], &y = b.segments[i];
    bool xLit = x.param.empty(), yLit = y.param.empty();
    if (xLit && yLit && x.text != y.text) return false;  // never the same path
    if (!ahead && xLit != yLit) {
      if (!xLit) return false;
      ahead = true;
    }
  }
  return ahead;
}

void Router::Use(Handler middleware) { addEntry("", "/", true, std::move(middleware)); }

void Router::Use(std::string_view prefix, Handler middleware) { addEntry("", prefix, true, std::move(middleware)); }

void Router::All(std::string_view prefix, Handler handler) { addEntry("", prefix, true, std::move(handler)); }

void Router::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
  std::vector<Entry> route;
  size_t bodyLimit = kDefaultRouteBodyLimit;
  bool outside = false;
  for (auto& h : handlers) {
    if (const auto* g = h.target<GateHandler>()) {
      if (const auto* t = g->inner.target<TraitsHandler>()) {
        bodyLimit = t->traits.bodyLimit.value_or(bodyLimit);
        outside = outside || t->traits.outside;
      }
    }
    route.push_back(makeEntry(method, path, false, std::move(h)));
  }
  if (route.empty()) return;
  for (auto& e : route) {
    e.bodyLimit = bodyLimit;
    e.outside = outside;
  }
  // A literal segment ranks above a parameter, whatever the order of
  // registration: the route goes before the first one it outranks, unless
  // middleware registered since then would no longer run for it.
  size_t at = entries_.size();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (outranks(route.front(), entries_[i])) {
      at = i;
      break;
    }
  }
  for (size_t i = at; i < entries_.size(); ++i) {
    if (entries_[i].prefix && matches(entries_[i], route.front())) at = entries_.size();
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(route.begin()),
                  std::make_move_iterator(route.end()));
}

Group Router::MakeGroup(std::string_view prefix) { return Group(*this, std::string(prefix)); }

bool Router::matches(const Entry& e, const std::vector<std::string_view>& segs) {
  if (e.prefix ? segs.size() < e.segments.size() : segs.size() != e.segments.size()) return false;
  for (size_t i = 0; i < e.segments.size(); ++i) {
    const Segment& s = e.segments[i];
    if (s.param.empty() && !core::EqualFoldASCII(segs[i], s.text)) return false;
  }
  return true;
}

// Whether prefix middleware `m` runs for the paths of `route`.
bool Router::matches(const Entry& m, const Entry& route) {
  if (route.segments.size() < m.segments.size()) return false;
  for (size_t i = 0; i < m.segments.size(); ++i) {
    const Segment &p = m.segments[i], &r = route.segments[i];
    if (p.param.empty() && r.param.empty() && p.text != r.text) return false;
  }
  return true;
}

core::Result<void> Router::next(Context& c) const {
  if (c.admission_ == Context::Admission::Running) return admitNext(c);
  while (c.next_ < entries_.size()) {
    const Entry& e = entries_[c.next_++];
    if (!matches(e, c.segments_)) continue;
    if (!e.method.empty() && e.method != c.Method() && !(e.method == "GET" && c.Method() == "HEAD")) {
      if (!e.prefix) c.methodMismatch_ = true;
      continue;
    }
    bool replay = false;
    if (e.gate && c.admission_ == Context::Admission::Done) {
      size_t at = c.next_ - 1;
      replay = c.refusedAt_ == at;
      if (!replay && std::ranges::find(c.gatesPassed_, at) != c.gatesPassed_.end()) continue;
    }
    if (!e.prefix) {
      c.params_.clear();
      for (size_t i = 0; i < e.segments.size(); ++i) {
        if (!e.segments[i].param.empty()) c.params_.emplace_back(e.segments[i].param, c.segments_[i]);
      }
    }
    auto result = replay ? c.refusal_ : e.handler(c);
    // A refusal with a named code is answered where it arises, so the
    // middleware around it (the request log) sees its status.
    if (!result && !result.error().Code().empty()) {
      errorHandler_(c, result.error());
      return {};
    }
    return result;
  }
  if (c.methodMismatch_) return core::HttpFail(405, "Method Not Allowed");
  return core::HttpFail(404, fmt::format("Cannot {} {}", c.Method(), c.Path()));
}

// The admission walk: middleware that is not a gate is stepped over, and the
// first route handler that is not a gate ends it (the body is wanted).
core::Result<void> Router::admitNext(Context& c) const {
  if (c.currentGate_ != Context::kNoGate) {
    c.gatesPassed_.push_back(c.currentGate_);
    c.currentGate_ = Context::kNoGate;
  }
  while (c.next_ < entries_.size()) {
    const Entry& e = entries_[c.next_++];
    if (!matches(e, c.segments_)) continue;
    if (!e.method.empty() && e.method != c.Method() && !(e.method == "GET" && c.Method() == "HEAD")) continue;
    if (!e.gate) {
      if (e.prefix) continue;
      c.bodyLimit_ = e.bodyLimit;
      return {};
    }
    if (!e.prefix) {
      c.bodyLimit_ = e.bodyLimit;
      c.params_.clear();
      for (size_t i = 0; i < e.segments.size(); ++i) {
        if (!e.segments[i].param.empty()) c.params_.emplace_back(e.segments[i].param, c.segments_[i]);
      }
    }
    size_t at = c.next_ - 1;
    c.currentGate_ = at;
    auto result = e.handler(c);
    if (c.currentGate_ == at) {  // it did not pass the request on
      c.currentGate_ = Context::kNoGate;
      c.refusedAt_ = at;
      c.refusal_ = result;
    }
    return result;
  }
  return {};
}

Router::Lane Router::LaneOf(const Context& c) const {
  bool quick = true;  // so far every entry met is
  for (const Entry& e : entries_) {
    if (!matches(e, c.segments_)) continue;
    if (!e.method.empty() && e.method != c.Method() && !(e.method == "GET" && c.Method() == "HEAD")) continue;
    // The route's first entry decides; its traits hold for all of them.
    if (!e.prefix) return e.outside ? Lane::Outside : quick && e.quick ? Lane::Quick : Lane::Workers;
    if (!e.quick) {
      quick = false;
    } else if (quick && e.answers && e.answers(c)) {
      return Lane::Quick;
    }
  }
  return quick ? Lane::Quick : Lane::Workers;  // 404 or 405
}

bool Router::Admit(Context& c) const {
  c.admission_ = Context::Admission::Running;
  c.next_ = 0;
  c.bodyLimit_ = kDefaultRouteBodyLimit;
  try {
    (void)admitNext(c);
  } catch (const std::exception& ex) {
    c.refusedAt_ = c.currentGate_;
    c.refusal_ = core::Fail(ex.what());
  } catch (...) {
    c.refusedAt_ = c.currentGate_;
    c.refusal_ = core::Fail("unknown failure");
  }
  c.admission_ = Context::Admission::Done;
  c.currentGate_ = Context::kNoGate;
  c.next_ = 0;
  c.params_.clear();
  return c.refusedAt_ == Context::kNoGate;
}

void Router::Serve(Context& c) const {
  core::Result<void> result;
  // Last resort when no recovery middleware is installed.
  try {
    result = next(c);
  } catch (const std::exception& ex) {
    result = core::Fail(ex.what());
  } catch (...) {
    result = core::Fail("unknown failure");
  }
  if (!result) errorHandler_(c, result.error());
}

}  // namespace http
