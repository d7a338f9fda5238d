#pragma once
#include "areas/second/y.h"
