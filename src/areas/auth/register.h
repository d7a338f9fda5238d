// The auth area: logout, the caller's own record and name, personal API tokens.
#pragma once

#include "areas/auth/auth_handler.h"
