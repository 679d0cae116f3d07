#pragma once
// Records read straight from JSON text by a table of their fields, without a tree of
// the document. Everything here is inline: the field readers sit on the hot path of
// a long list.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/hash.h"
#include "records/strict_json.h"

namespace q472 {

namespace field_table {

using Kind = StrictValue::Kind;
using Fail = tl::unexpected<std::string>;

inline std::string type_error(const StrictValue& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {} at line {} column {}", v.describe(), expected, v.line, v.column);
}

// A record read straight from the text, without a tree of the document: a long list
// costs its records alone. A syntax fault ends the reading at once (the reader holds
// it). A wrong type or shape becomes the document's fault, but the rest is still read
// through, because a syntax fault anywhere in it is the one reported; once a fault is
// kept, values are passed over and nothing more is kept.
// Every read_* below starts at a value and returns false on a syntax fault.
struct Reading {
  explicit Reading(std::string_view text, KeyRule keys = KeyRule::unique) : reader(text, keys), text(text) {}
  StrictReader reader;
  std::string_view text;
  StrictValue v;                     // the scalar just read
  std::optional<std::string> fault;  // the first wrong type or shape
  bool faulty() const { return fault.has_value(); }
  void keep(std::string text) {
    if (!fault) fault = std::move(text);
  }
};

// A value where a text or count goes: an array or object there is a wrong type,
// passed over whole.
inline bool read_scalar(Reading& rd) {
  if (!rd.reader.value(rd.v)) return false;
  if (rd.v.kind == Kind::Array || rd.v.kind == Kind::Object) return rd.reader.skip_container();
  return true;
}

// A string value into a text, or into a digest, which is read as its text (see
// Sha256Digest): any string is taken.
template <class T>
inline bool read_string_into(Reading& rd, T& out) {
  if (!read_scalar(rd)) return false;
  if (rd.v.kind != Kind::String)
    rd.keep(type_error(rd.v, "a string"));
  else
    out = T(rd.v.text);  // a copy: the reader's text keeps its room for the next, and a short one needs none
  return true;
}

inline bool read_text(Reading& rd, std::string& out) { return read_string_into(rd, out); }
inline bool read_digest(Reading& rd, Sha256Digest& out) { return read_string_into(rd, out); }

inline bool read_count(Reading& rd, std::uint64_t& out) {
  if (!read_scalar(rd)) return false;
  if (rd.v.kind != Kind::Unsigned)
    rd.keep(type_error(rd.v, "u64"));
  else
    out = rd.v.unsigned_value;
  return true;
}

inline bool read_signed(Reading& rd, std::int64_t& out) {
  if (!read_scalar(rd)) return false;
  if (rd.v.kind == Kind::Negative)
    out = rd.v.negative_value;
  else if (rd.v.kind == Kind::Unsigned && rd.v.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX))
    out = static_cast<std::int64_t>(rd.v.unsigned_value);
  else
    rd.keep(type_error(rd.v, "i64"));
  return true;
}

// One field of a record: its key and how to read it into the record.
template <class R>
struct Field {
  std::string_view key;
  bool (*read)(Reading&, R&);
};

template <class R, std::size_t N>
const Field<R>* find_field(const std::array<Field<R>, N>& fields, std::string_view key) {
  for (const auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

// Reads a record from an object (by key) or an array (by position) whose value has
// just been read into rd.v.
template <class R, std::size_t N>
bool read_record_here(Reading& rd, R& r, std::string_view type_name, const std::array<Field<R>, N>& fields) {
  StrictReader& in = rd.reader;
  if (rd.v.kind == Kind::Object) {
    while (in.next_member()) {
      const Field<R>* field = find_field(fields, in.key());
      if (!(field && !rd.faulty() ? field->read(rd, r) : in.skip())) return false;
    }
    return !in.failed();
  }
  if (rd.v.kind == Kind::Array) {
    // The length is this record's first fault, before any in its values.
    const bool clean = !rd.faulty();
    const std::size_t line = rd.v.line, column = rd.v.column;
    std::size_t count = 0;
    while (in.next_item()) {
      if (!(count < N && !rd.faulty() ? fields[count].read(rd, r) : in.skip())) return false;
      ++count;
    }
    if (in.failed()) return false;
    if (clean && count > N)
      rd.fault = fmt::format("invalid length {}, expected struct {} with {} elements at line {} column {}", count,
                             type_name, N, line, column);
    return true;
  }
  rd.keep(type_error(rd.v, fmt::format("struct {}", type_name)));
  return true;
}

template <class R, std::size_t N>
bool read_record(Reading& rd, R& r, std::string_view type_name, const std::array<Field<R>, N>& fields) {
  if (!rd.reader.value(rd.v)) return false;
  return read_record_here(rd, r, type_name, fields);
}

template <class T>
bool read_list(Reading& rd, std::vector<T>& out, bool (*read_one)(Reading&, T&), bool reserve = false) {
  StrictReader& in = rd.reader;
  if (!in.value(rd.v)) return false;
  if (rd.v.kind != Kind::Array) {
    rd.keep(type_error(rd.v, "a sequence"));
    return rd.v.kind == Kind::Object ? in.skip_container() : true;
  }
  std::vector<T> items;
  if (reserve) {
    // The list of a whole build: room for one record per object in the text, but
    // never more than one per 32 of its bytes, so that a growing list does not
    // fill fresh memory twice over. Records given as arrays simply grow it.
    const auto objects = static_cast<std::size_t>(std::count(rd.text.begin(), rd.text.end(), '{'));
    items.reserve(std::min(objects, rd.text.size() / 32));
  }
  while (in.next_item()) {
    if (rd.faulty()) {
      if (!in.skip()) return false;
      continue;
    }
    items.emplace_back();
    if (!read_one(rd, items.back())) return false;
  }
  if (in.failed()) return false;
  out = std::move(items);
  return true;
}

// The whole text as one record of type R.
template <class R, std::size_t N>
tl::expected<R, std::string> read_document(std::string_view text, std::string_view type_name,
                                           const std::array<Field<R>, N>& fields) {
  Reading rd(text);
  R r{};
  if (!rd.reader.start() || !read_record(rd, r, type_name, fields) || !rd.reader.finish())
    return Fail(rd.reader.error());
  if (rd.fault) return Fail(std::move(*rd.fault));
  return r;
}

// A text where any other value counts as empty (the later of a repeated key included).
inline bool read_text_or_empty(Reading& rd, std::string& out) {
  if (!read_scalar(rd)) return false;
  if (rd.v.kind == Kind::String)
    out = rd.v.text;
  else
    out.clear();
  return true;
}

// Forgiving records, for small documents the player's machine or the game keeps: the
// later of a repeated key replaces the earlier whole, a record is read from an object
// only, and any other value gives its defaults; each field's reader decides what a
// value of another type gives.
template <class R, std::size_t N>
bool read_forgiving_record(Reading& rd, R& r, const std::array<Field<R>, N>& fields) {
  StrictReader& in = rd.reader;
  r = R{};
  if (!in.value(rd.v)) return false;
  if (rd.v.kind == Kind::Array) return in.skip_container();
  if (rd.v.kind != Kind::Object) return true;
  while (in.next_member()) {
    const Field<R>* field = find_field(fields, in.key());
    if (!(field ? field->read(rd, r) : in.skip())) return false;
  }
  return !in.failed();
}

// A list in a forgiving record: an array, each item handed to `add`, which may pass
// it over; any other value gives an empty list.
template <class T>
bool read_forgiving_list(Reading& rd, std::vector<T>& out, bool (*add)(Reading&, std::vector<T>&)) {
  StrictReader& in = rd.reader;
  out.clear();
  if (!in.value(rd.v)) return false;
  if (rd.v.kind == Kind::Object) return in.skip_container();
  if (rd.v.kind != Kind::Array) return true;
  while (in.next_item())
    if (!add(rd, out)) return false;
  return !in.failed();
}

// The whole text as one forgiving record; a text that is not JSON gives the defaults.
template <class R, std::size_t N>
R read_forgiving_document(std::string_view text, const std::array<Field<R>, N>& fields) {
  Reading rd(text, KeyRule::last_wins);
  R r;
  if (!rd.reader.start() || !read_forgiving_record(rd, r, fields) || !rd.reader.finish()) return R{};
  return r;
}

}  // namespace field_table

}  // namespace q472
