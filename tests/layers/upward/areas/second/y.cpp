#include "areas/first/x.h"
#include "low/a.h"
