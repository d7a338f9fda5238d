// A trip carried between servers (or copied within one) as one JSON
// document: the trip's own fields, its blocks as slots, its stops as trip
// places, and the places they name. Importing rebuilds the itinerary in a
// group of the importer, reusing the group's places where they match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "model/model.h"

namespace areas::trips {

// The newest document format this server reads and the one it writes.
inline constexpr std::int64_t kTransferVersion = 1;
// What one document may create of each kind (places, slots, trip places):
// the import is one transaction, and a document is untrusted input.
inline constexpr std::size_t kMaxTransferRows = 5000;

struct TransferDocument {
  std::int64_t version = 0;  // 0 when absent
  model::Trip trip;          // title, destination, dates, status, uid, origin_server_id
  std::vector<model::TripSlot> slots;
  std::vector<model::Place> places;
  std::vector<model::TripPlace> tripPlaces;
  std::string groupID;
};

// The trip's document. A list that cannot be read is left empty (and the
// failure logged): an export answers whatever it could read.
boost::json::object ExportDocument(const database::Handle& db, const model::Trip& trip);

// Reads a document: 400 "invalid request body" for a value of the wrong
// type or a date that does not parse, 400 naming the field for a text
// beyond its bounds, 400 naming the list that holds more than
// kMaxTransferRows. The version is not judged here.
core::Result<TransferDocument> ReadTransferDocument(const boost::json::object& body);

struct ImportPlan {
  model::Trip trip;             // to insert: the caller's, in the target group
  bool datesAssigned = false;   // the document had no run of days; one was given
};

// The trip an import makes: the document's fields with the caller and the
// group; status "planning" when empty. A trip without a run of days gets
// one as long as the document's last day, from the document's start date
// (else `today`). 400 when the trip would be longer than a trip may be.
core::Result<ImportPlan> PlanImport(const TransferDocument& doc, const std::string& userID, const std::string& groupID,
                                    const core::Time& today);

struct ImportCounts {
  std::int64_t placesReused = 0;  // document places matched to the group's own
  std::int64_t placesTotal = 0;   // places in the document
};

// Writes the planned trip and its itinerary in one transaction: places
// matched by Google id, else by exact name and position, else created;
// slots within the trip's days as blocks; trip places as stops, in their
// block, else in the container of their day (the shortlist past the last
// day). Any failure undoes everything.
core::Result<ImportCounts> Import(const database::Db& db, const TransferDocument& doc, model::Trip& trip);

}  // namespace areas::trips
