// The domain model in one include: every aggregate's entities, the generic
// operations, schema definitions, identifiers and place categories.
#pragma once

#include "model/category.h"
#include "model/email_domains.h"
#include "model/entity.h"
#include "model/id.h"
#include "model/schema.h"
#include "model/tables.h"
