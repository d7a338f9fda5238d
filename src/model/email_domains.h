// Placeholder e-mail domains of members made by pairing. Both lie under the
// reserved top-level domain .invalid, so no mail can ever reach them.
#pragma once

#include <string_view>

namespace model {

// Members created ahead of pairing, before they chose their own address.
inline constexpr std::string_view kPendingMemberEmailDomain = "pending.wanderkin.invalid";
// Members created from a trip share link.
inline constexpr std::string_view kShareLinkEmailDomain = "share.wanderkin.invalid";

}  // namespace model
