// What every entity header needs: the generic declaration machinery and
// the member types entities are made of.
#pragma once

#include <optional>
#include <string>

#include "core/time.h"
#include "model/entity.h"

namespace model {

using Time = core::Time;
using OptTime = std::optional<core::Time>;
using OptString = std::optional<std::string>;

}  // namespace model
