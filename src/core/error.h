// Error values shared by every module: a message, an optional HTTP status,
// an optional kind that callers can test for, and an optional wrapped cause.
// Functions that can fail return Result<T>; no exception crosses a module.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace boost::json {
class object;
}

namespace core {

// A recognisable class of failure. Kinds are compared by address, so each
// kind is one inline constexpr object: `inline constexpr ErrorKind kNoRows{"no rows"};`
struct ErrorKind {
  const char* name;
};

// A write that found no room: the disk, or the server's quota on it, is full
// (ENOSPC, EDQUOT). Whoever answers a request maps it to 507.
inline constexpr ErrorKind kNoSpace{"no space left"};

// A status that an error without a cause may carry: a 4xx, checked where the
// program is compiled. A server failure (5xx) is made only with its cause.
struct ClientStatus {
  consteval ClientStatus(int status) : value(status) {
    if (status < 400 || status > 499) throw "a failure without its cause is a 4xx";
  }
  int value;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error Of(const ErrorKind& kind, std::string message) {
    Error e(std::move(message));
    e.kind_ = &kind;
    return e;
  }
  static Error Http(ClientStatus status, std::string message) {
    Error e(std::move(message));
    e.status_ = status.value;
    return e;
  }
  // An HTTP error that keeps what caused it (logged, never shown to the client).
  static Error Http(int status, std::string message, Error cause) {
    Error e(std::move(message));
    e.status_ = status;
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // Names the error's code in the answer ("STOPS_OUTSIDE_TRIP"); without one
  // the answer carries "HTTP_<status>".
  Error&& WithCode(std::string code) && {
    code_ = std::move(code);
    return std::move(*this);
  }
  const std::string& Code() const { return code_; }
  // For the few answers whose body is only {"error": …}: no code at all.
  Error&& WithoutCode() && {
    bare_ = true;
    return std::move(*this);
  }
  bool Bare() const { return bare_; }

  // Members the answer carries after "error" and "code" (what a refusal
  // found, for the client to show).
  Error&& WithDetails(boost::json::object details) &&;
  const boost::json::object* Details() const { return details_.get(); }

  // "context: cause"; the cause stays attached so Is() still finds its kind.
  static Error Wrap(std::string context, Error cause) {
    Error e(std::move(context));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // The full text, causes included.
  std::string Text() const {
    if (!cause_) return message_;
    return message_ + ": " + cause_->Text();
  }
  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // The HTTP status of this error or the nearest cause that carries one; 0 when none.
  int Status() const {
    for (const Error* e = this; e; e = e->Cause()) {
      if (e->status_) return e->status_;
    }
    return 0;
  }
  // The error in the chain that carries the HTTP status, or nullptr.
  const Error* HttpError() const {
    for (const Error* e = this; e; e = e->Cause()) {
      if (e->status_) return e;
    }
    return nullptr;
  }

  bool Is(const ErrorKind& kind) const {
    for (const Error* e = this; e; e = e->Cause()) {
      if (e->kind_ == &kind) return true;
    }
    return false;
  }

 private:
  friend std::unexpected<Error> Refuse(const struct Refusal& r);
  friend std::unexpected<Error> Refuse(const struct Refusal& r, boost::json::object details);
  // A Refusal's status was checked when it was declared.
  static Error refusal(int status, std::string message, std::string code) {
    Error e(std::move(message));
    e.status_ = status;
    e.code_ = std::move(code);
    return e;
  }

  std::string message_;
  int status_ = 0;
  const ErrorKind* kind_ = nullptr;
  std::string code_;
  bool bare_ = false;
  std::shared_ptr<const boost::json::object> details_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The failure of a system call that set `err` (errno): of kind kNoSpace for a
// full disk or quota, else plain.
Error SystemError(std::string message, int err);

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Wrapped(std::string context, Error cause) {
  return std::unexpected(Error::Wrap(std::move(context), std::move(cause)));
}
// A client error (4xx) needs no cause; anything else keeps what caused it:
//   return core::HttpFail(404, "trip not found");
//   return core::HttpFail(500, "failed to load trip", std::move(loaded.error()));
inline std::unexpected<Error> HttpFail(ClientStatus status, std::string message) {
  return std::unexpected(Error::Http(status, std::move(message)));
}
inline std::unexpected<Error> HttpFail(int status, std::string message, Error cause) {
  return std::unexpected(Error::Http(status, std::move(message), std::move(cause)));
}

// A refusal with a named code, declared once as data:
//   constexpr core::Refusal kSlotNotFound{404, "slot not found", "SLOT_NOT_FOUND"};
//   return core::Refuse(kSlotNotFound);
// A refusal is a deliberate 4xx answer, never logged as a failure.
struct Refusal {
  constexpr Refusal(ClientStatus status, std::string_view message, std::string_view code)
      : status(status.value), message(message), code(code) {}
  int status;
  std::string_view message;
  std::string_view code;
};
inline std::unexpected<Error> Refuse(const Refusal& r) {
  return std::unexpected(Error::refusal(r.status, std::string(r.message), std::string(r.code)));
}
// A refusal whose answer also carries what was found (members after "code").
std::unexpected<Error> Refuse(const Refusal& r, boost::json::object details);

// A server failure whose answer names a code ("CREATE_FAILED"): made only
// with its cause, and logged like every 5xx.
//   constexpr core::NamedFailure kCreateFailed{500, "failed to create block", "CREATE_FAILED"};
//   return core::Fail(kCreateFailed, std::move(saved.error()));
struct NamedFailure {
  consteval NamedFailure(int status, std::string_view message, std::string_view code)
      : status(status), message(message), code(code) {
    if (status < 500 || status > 599) throw "a named failure is a 5xx; a named 4xx is a Refusal";
  }
  int status;
  std::string_view message;
  std::string_view code;
};
inline std::unexpected<Error> Fail(const NamedFailure& f, Error cause) {
  return std::unexpected(Error::Http(f.status, std::string(f.message), std::move(cause)).WithCode(std::string(f.code)));
}

// Passes an HTTP error through as it is; anything else (a database failure)
// becomes `status` with `message`, keeping the failure as its cause.
//   if (!saved) return core::HttpOr(500, "failed to update trip", std::move(saved.error()));
inline std::unexpected<Error> HttpOr(int status, std::string message, Error cause) {
  if (cause.Status() != 0) return std::unexpected(std::move(cause));
  return HttpFail(status, std::move(message), std::move(cause));
}

}  // namespace core
