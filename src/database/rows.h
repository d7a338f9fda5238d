// Query results, read in full before the connection goes back to its pool.
// Columns are read with typed getters by index or by name:
//   auto name = row.Get<std::string>("name");             // NULL is an error
//   auto end = row.Get<std::optional<core::Time>>(3);     // NULL is nullopt
//   std::string id; int64_t n; if (auto ok = row.Scan(id, n); !ok) ...
// Readable types: std::string, any integer (range-checked), double, bool,
// core::Time, boost::json::value, boost::json::object, and std::optional of
// each.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/error.h"
#include "core/time.h"

namespace database {

namespace detail {
struct ResultData;
struct Cell;
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

class Row {
 public:
  size_t ColumnCount() const;
  const std::string& ColumnName(size_t col) const;
  bool IsNull(size_t col) const;

  template <class T>
  core::Result<T> Get(size_t col) const {
    if constexpr (detail::IsOptional<T>::value) {
      if (col < ColumnCount() && IsNull(col)) return T{};
      auto v = Get<typename T::value_type>(col);
      if (!v) return std::unexpected(std::move(v.error()));
      return T(std::move(*v));
    } else if constexpr (std::same_as<T, std::string>) {
      return text(col);
    } else if constexpr (std::same_as<T, bool>) {
      return boolean(col);
    } else if constexpr (std::integral<T>) {
      return integer<T>(col);
    } else if constexpr (std::same_as<T, double>) {
      return real(col);
    } else if constexpr (std::same_as<T, core::Time>) {
      return time(col);
    } else if constexpr (std::same_as<T, boost::json::value>) {
      return json(col);
    } else if constexpr (std::same_as<T, boost::json::object>) {
      return jsonObject(col);
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }

  template <class T>
  core::Result<T> Get(std::string_view name) const {
    auto col = Find(name);
    if (!col) return std::unexpected(std::move(col.error()));
    return Get<T>(*col);
  }

  // A text cell's bytes without a copy, valid while the rows live; an error
  // for a cell of any other kind (read it with Get<std::string>).
  core::Result<std::string_view> TextView(size_t col) const;

  // The index of a column by name; an error names the missing column.
  core::Result<size_t> Find(std::string_view name) const;

  // Reads columns 0, 1, ... into the given variables, stopping at the first
  // error (which names the column).
  template <class... T>
  core::Result<void> Scan(T&... out) const {
    core::Result<void> status;
    size_t col = 0;
    auto one = [&](auto& dst) {
      if (!status) return;
      auto v = Get<std::remove_cvref_t<decltype(dst)>>(col++);
      if (v) {
        dst = std::move(*v);
      } else {
        status = std::unexpected(std::move(v.error()));
      }
    };
    (one(out), ...);
    return status;
  }

 private:
  friend class Rows;
  Row(std::shared_ptr<const detail::ResultData> data, size_t index) : data_(std::move(data)), index_(index) {}

  template <class T>
  core::Result<T> integer(size_t col) const {
    auto v = int64(col);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!std::in_range<T>(*v)) return std::unexpected(rangeError(col, *v));
    return T(*v);
  }

  core::Result<std::string> text(size_t col) const;
  core::Result<std::int64_t> int64(size_t col) const;
  core::Result<double> real(size_t col) const;
  core::Result<bool> boolean(size_t col) const;
  core::Result<core::Time> time(size_t col) const;
  core::Result<boost::json::value> json(size_t col) const;
  core::Result<boost::json::object> jsonObject(size_t col) const;
  core::Error rangeError(size_t col, std::int64_t v) const;
  core::Result<const detail::Cell*> cellAt(size_t col) const;
  core::Error cannotRead(size_t col, std::string_view what) const;

  std::shared_ptr<const detail::ResultData> data_;
  size_t index_ = 0;
};

class Rows {
 public:
  Rows();
  explicit Rows(std::shared_ptr<const detail::ResultData> data);

  size_t size() const;
  bool empty() const { return size() == 0; }
  Row operator[](size_t i) const { return Row(data_, i); }
  const std::vector<std::string>& Columns() const;

  class iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Rows* rows, size_t i) : rows_(rows), i_(i) {}
    Row operator*() const { return (*rows_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const Rows* rows_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  std::shared_ptr<const detail::ResultData> data_;
};

}  // namespace database
