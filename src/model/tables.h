// Every stored entity, in one type list: the schema checks and anything
// that walks all tables take it from here.
#pragma once

#include <vector>

#include "model/device.h"
#include "model/event.h"
#include "model/group.h"
#include "model/inbox.h"
#include "model/itinerary.h"
#include "model/photo.h"
#include "model/place.h"
#include "model/schema.h"
#include "model/server.h"
#include "model/todo.h"
#include "model/trip.h"
#include "model/user.h"

namespace model {

template <class... E>
struct EntityList {};

// In the order the baseline schema creates them.
using AllEntities =
    EntityList<User, Group, GroupMember, Trip, Place, TripSlot, TripPlace, TripContainer, TripStop, TripMember, Album,
               Photo, TripAlbum, Event, InboxItem, PlaceInteraction, ServerIdentity, PairingToken, GroupMessage,
               AppSetting, DeviceToken, PushSubscription, TripTodo, TripTodoAssignee, InviteToken>;

// The entity tables as the live model declares them (for comparing with
// the migrated schema).
std::vector<TableDef> EntityTables();

}  // namespace model
