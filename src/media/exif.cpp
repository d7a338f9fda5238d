/*
 * Reads EXIF metadata out of raw image bytes with libexif. ExtractExif finds the first Exif header
 * anywhere in the bytes and loads at most 1 MiB from there. It then walks five directories in a
 * fixed order and turns each named entry into text through entryText. Afterwards it reads GPS
 * coordinates through coordinate, the capture time through ParseExifTime, and the orientation from
 * its typed entry. Each step checks format, component count and data before reading, and a failed
 * check only leaves that field unset.
 */
#include "media/exif.h"

#include <fmt/format.h>
#include <libexif/exif-data.h>
#include <libexif/exif-tag.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace media {
namespace {

// An EXIF block larger than this is not a camera's.
constexpr size_t kMaxExifBytes = 1 << 20;
// The explicit length keeps both NUL bytes; a view built from the literal alone would stop at the
// first one.
constexpr std::string_view kExifHeader("Exif\0\0", 6);

// Primary image, EXIF, GPS, interoperability, then thumbnail: a name found
// in several keeps the last value.
constexpr ExifIfd kWalkOrder[] = {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY, EXIF_IFD_1};

// Deleter that releases the loaded ExifData through libexif's reference count on every return
// path.
struct ExifDataFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Renders the i-th component, found at i times the format's size from the start and read in the
// block's byte order. Rationals come out as "{num den}", so 72/1 becomes "{72 1}". Formats outside
// the numeric list give empty text.
std::string scalarText(const ExifEntry* e, ExifByteOrder order, unsigned long i) {
  const unsigned char* p = e->data + i * exif_format_get_size(e->format);
  switch (e->format) {
    case EXIF_FORMAT_BYTE: return std::to_string(unsigned(p[0]));
    case EXIF_FORMAT_SBYTE: return std::to_string(int(static_cast<signed char>(p[0])));
    case EXIF_FORMAT_SHORT: return std::to_string(exif_get_short(p, order));
    case EXIF_FORMAT_SSHORT: return std::to_string(exif_get_sshort(p, order));
    case EXIF_FORMAT_LONG: return std::to_string(exif_get_long(p, order));
    case EXIF_FORMAT_SLONG: return std::to_string(exif_get_slong(p, order));
    case EXIF_FORMAT_RATIONAL: {
      ExifRational r = exif_get_rational(p, order);
      return fmt::format("{{{} {}}}", r.numerator, r.denominator);
    }
    case EXIF_FORMAT_SRATIONAL: {
      ExifSRational r = exif_get_srational(p, order);
      return fmt::format("{{{} {}}}", r.numerator, r.denominator);
    }
    default: return "";
  }
}

// The formats scalarText can render; every other format is rendered by libexif.
bool numeric(ExifFormat f) {
  switch (f) {
    case EXIF_FORMAT_BYTE: case EXIF_FORMAT_SBYTE: case EXIF_FORMAT_SHORT: case EXIF_FORMAT_SSHORT:
    case EXIF_FORMAT_LONG: case EXIF_FORMAT_SLONG: case EXIF_FORMAT_RATIONAL: case EXIF_FORMAT_SRATIONAL:
      return true;
    default: return false;
  }
}

// ASCII data may carry a NUL terminator and padding, so the text ends at the first NUL or at the
// entry's size, whichever comes first.
std::string asciiText(const ExifEntry* e) {
  std::string_view s(reinterpret_cast<const char*>(e->data), e->size);
  return std::string(s.substr(0, s.find('\0')));
}

// Returns "" when there is no data. A single numeric component is written bare, and several are
// written as a bracketed, space-separated list, so three rationals give "[{1 1} {2 1} {3 1}]".
std::string entryText(ExifEntry* e, ExifByteOrder order) {
  if (!e->data) return "";
  if (e->format == EXIF_FORMAT_ASCII) return asciiText(e);
  if (numeric(e->format)) {
    // libexif has checked that size == components * format size.
    if (e->size < e->components * exif_format_get_size(e->format)) return "";
    if (e->components == 1) return scalarText(e, order, 0);
    std::string out = "[";
    for (unsigned long i = 0; i < e->components; ++i) {
      if (i) out.push_back(' ');
      out += scalarText(e, order, i);
    }
    return out + "]";
  }
  // Undefined and floating values: libexif's own rendering.
  char buf[1024];
  // exif_entry_get_value writes at most sizeof buf bytes into buf and may return null, which gives
  // empty text.
  const char* v = exif_entry_get_value(e, buf, sizeof buf);
  return v ? std::string(v) : "";
}

// Degrees, minutes, seconds as three unsigned rationals; nullopt for any
// other shape, a zero denominator, or a result that is not finite or lies
// beyond `limit` degrees (90 for latitude, 180 for longitude).
std::optional<double> coordinate(ExifData* d, ExifTag tag, ExifTag refTag, char negative, double limit) {
  // Looks only in the GPS directory. The 24-byte minimum is three rationals of eight bytes each.
  ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_GPS], tag);
  if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components != 3 || !e->data || e->size < 24) return std::nullopt;
  ExifByteOrder order = exif_data_get_byte_order(d);
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    ExifRational r = exif_get_rational(e->data + 8 * i, order);
    if (r.denominator == 0) return std::nullopt;
    parts[i] = double(r.numerator) / double(r.denominator);
  }
  // For example, 48, 51 and 30 give 48 + 0.85 + 0.008333 = 48.858333 degrees.
  double v = parts[0] + parts[1] / 60 + parts[2] / 3600;
  // Only the upper bound is checked: every part is unsigned, so v cannot be negative before the
  // reference is applied.
  if (!std::isfinite(v) || v > limit) return std::nullopt;
  ExifEntry* ref = exif_content_get_entry(d->ifd[EXIF_IFD_GPS], refTag);
  if (ref && ref->format == EXIF_FORMAT_ASCII && ref->data) {
    std::string r = asciiText(ref);
    // Only a one-letter reference equal to `negative` ('S' or 'W' at the call sites) flips the
    // sign; a missing or different reference leaves the value positive.
    if (r.size() == 1 && r[0] == negative) v = -v;
  }
  return v;
}

}  // namespace

// Text of the wrong length, or with a non-digit where a digit belongs, is rejected before anything
// is converted, so num only ever sees digits.
std::optional<core::Time> ParseExifTime(std::string_view t) {
  // YYYY:MM:DD HH:MM:SS, digits exactly where digits belong.
  constexpr std::string_view kShape = "dddd:dd:dd dd:dd:dd";
  if (t.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i) {
    bool digit = t[i] >= '0' && t[i] <= '9';
    if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day day{year(num(0, 4)), month(unsigned(num(5, 2))), std::chrono::day(unsigned(num(8, 2)))};
  int h = num(11, 2), m = num(14, 2), s = num(17, 2);
  // year_month_day::ok rejects impossible days, so "2024:02:30 10:00:00" fails. Year 0 is refused,
  // as are hour 24, minute 60 and second 60.
  if (!day.ok() || num(0, 4) == 0 || h > 23 || m > 59 || s > 59) return std::nullopt;
  // No zone is applied: the fields are counted from the Unix epoch exactly as written, which makes
  // them UTC.
  auto at = sys_days(day) + hours(h) + minutes(m) + seconds(s);
  return core::Time::FromSystem(time_point_cast<system_clock::duration>(at));
}

ExifInfo ExtractExif(std::string_view bytes) {
  ExifInfo info;
  // Only the first occurrence is used. The cap limits how much of a large file is handed to
  // libexif.
  size_t at = bytes.find(kExifHeader);
  if (at == std::string_view::npos) return info;
  std::string_view block = bytes.substr(at, kMaxExifBytes);

  std::unique_ptr<ExifData, ExifDataFree> d(exif_data_new());
  if (!d) return info;
  // Read what is there; do not let the library add tags of its own.
  exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // exif_data_load_data returns nothing; a malformed block simply leaves fewer entries or none,
  // and the checks below cope with that.
  exif_data_load_data(d.get(), reinterpret_cast<const unsigned char*>(block.data()), unsigned(block.size()));
  ExifByteOrder order = exif_data_get_byte_order(d.get());

  for (ExifIfd ifd : kWalkOrder) {
    ExifContent* c = d->ifd[ifd];
    if (!c) continue;
    for (unsigned i = 0; i < c->count; ++i) {
      ExifEntry* e = c->entries[i];
      if (!e) continue;
      // The name is looked up for the directory the entry was found in, because one tag number can
      // name different things in different directories. Entries with no known name are skipped.
      const char* name = exif_tag_get_name_in_ifd(e->tag, ifd);
      if (!name || !*name) continue;
      info.tags[name] = entryText(e, order);
    }
  }
  // No named tags means the block was not usable, so position, time and orientation keep their
  // defaults.
  if (info.tags.empty()) return info;

  info.lat = coordinate(d.get(), ExifTag(EXIF_TAG_GPS_LATITUDE), ExifTag(EXIF_TAG_GPS_LATITUDE_REF), 'S', 90);
  info.lng = coordinate(d.get(), ExifTag(EXIF_TAG_GPS_LONGITUDE), ExifTag(EXIF_TAG_GPS_LONGITUDE_REF), 'W', 180);
  if (ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
      e && e->format == EXIF_FORMAT_ASCII && e->data) {
    info.takenAt = ParseExifTime(asciiText(e));
  }
  if (ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      e && e->format == EXIF_FORMAT_SHORT && e->components == 1 && e->data && e->size >= 2) {
    int o = exif_get_short(e->data, order);
    // Values outside 1..8 leave the default of 1.
    if (o >= 1 && o <= 8) info.orientation = o;
  }
  return info;
}

}  // namespace media
