#include "core/error.h"

#include <boost/json/object.hpp>

namespace core {

Error&& Error::WithDetails(boost::json::object details) && {
  details_ = std::make_shared<const boost::json::object>(std::move(details));
  return std::move(*this);
}

std::unexpected<Error> Refuse(const Refusal& r, boost::json::object details) {
  return std::unexpected(Error::refusal(r.status, std::string(r.message), std::string(r.code)).WithDetails(std::move(details)));
}

}  // namespace core
