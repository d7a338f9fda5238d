#pragma once
#include <string>
#include "low/a.h"
