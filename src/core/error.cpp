/*
 * Holds the out-of-line parts of Error: attaching answer details, mapping errno to the no-space
 * kind, and refusals that carry details.
 */
#include "core/error.h"

#include <boost/json/object.hpp>
#include <cerrno>

namespace core {

Error&& Error::WithDetails(boost::json::object details) && {
  details_ = std::make_shared<const boost::json::object>(std::move(details));
  return std::move(*this);
}

Error SystemError(std::string message, int err) {
  // Only ENOSPC and EDQUOT get kNoSpace, so Is(kNoSpace) finds them.
  if (err == ENOSPC || err == EDQUOT) return Error::Of(kNoSpace, std::move(message));
  return Error(std::move(message));
}

std::unexpected<Error> Refuse(const Refusal& r, boost::json::object details) {
  return std::unexpected(Error::refusal(r.status, std::string(r.message), std::string(r.code)).WithDetails(std::move(details)));
}

}  // namespace core
