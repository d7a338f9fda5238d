// What the areas of the API are built from: one value, made once by the
// composition root (app/) and owned for the life of the process. A handler
// keeps only the members it uses.
//
//   void Register(http::Group& api, const areas::Deps& deps) {
//     auto h = std::make_shared<PlaceHandler>(deps.db, deps.cfg);
//     api.Get("/places", {areas::Bind(h, &PlaceHandler::List)});
//   }
#pragma once

#include <memory>

#include "config/config.h"
#include "core/clock.h"
#include "database/database.h"
#include "media/photo_service.h"
#include "selfupdate/selfupdate.h"
#include "middleware/etag.h"
#include "middleware/read_memo.h"
#include "service/push.h"
#include "storage/storage.h"
#include "updatecheck/updatecheck.h"

namespace areas {

struct Deps {
  database::Db db;
  // Loaded once at start; read-only from here on but for the two settings
  // an administrator changes while the server runs (WorkspaceName and
  // GooglePlacesKey, guarded cells).
  const config::Config& cfg;
  core::Clock now = core::SystemNow;
  // The web push sender, owned by the composition root (the test
  // notification route needs it and is left out without one).
  service::PushService* push = nullptr;
  // The media store and the photo processing around it, owned by the
  // composition root (the photo and album areas are left out without them).
  storage::Storage* storage = nullptr;
  const media::PhotoService* photos = nullptr;
  // The update checker, owned by the composition root (GET /update-status
  // is left out without one).
  updatecheck::Checker* update = nullptr;
  // The self-updater, owned by the composition root (POST /self-update and
  // its status are left out without one).
  selfupdate::Updater* updater = nullptr;
  // Answers of repeated reads, shared by every area so one budget bounds them.
  std::shared_ptr<middleware::ReadMemo> reads = std::make_shared<middleware::ReadMemo>();
};

// Placed before the handler of a read that phones repeat: conditional GETs,
// with the answer remembered in deps.reads while the data holds.
inline http::Handler RepeatedRead(const Deps& deps) {
  return middleware::ConditionalGet(deps.cfg.MediaURLSecret, middleware::Remembering{deps.reads, deps.db, deps.now});
}

}  // namespace areas
