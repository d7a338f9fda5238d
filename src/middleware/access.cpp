/*
 * Turns the trip-role and group-membership reads of service/access into handler results. No access
 * gives 404, and a viewer asking to edit gives 403.
 */
#include "middleware/access.h"

#include "middleware/auth.h"

namespace middleware {

core::Result<void> RequireTripAccess(const http::Context& c, const database::Handle& db, std::string_view tripID,
                                     bool needEdit) {
  // A caller without a user gives an empty UserID, which the tests show reads as role "none" and
  // so as 404.
  std::string role = TripRole(db, UserID(c), tripID);
  if (role == kTripRoleNone) return core::HttpFail(404, "trip not found");
  if (needEdit && role != kTripRoleEditor) return core::HttpFail(403, "viewers cannot edit this trip");
  return {};
}

core::Result<void> RequireGroupMember(const http::Context& c, const database::Handle& db, std::string_view groupID) {
  if (!service::IsGroupMember(db, groupID, UserID(c))) return core::HttpFail(404, "group not found");
  return {};
}

}  // namespace middleware
