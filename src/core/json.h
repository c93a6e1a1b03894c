#pragma once

// Strict JSON reading and small writing helpers.
//
// Reading keeps every member of an object in order, duplicates included, so a record reader
// can refuse a known key given twice; numbers remember whether they were written as plain
// integers. Records are read with `read_fields`, which declares each known key once:
//
//   Result<void> r = json::read_fields(value, {
//       json::required("viewerId", msg.viewer_id),
//       json::optional("sdpMid", cand.sdp_mid),
//       json::defaulted("fps", settings.fps),
//   });

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure.h"

namespace cvx::core::json {

struct Value;
using Member = std::pair<std::string, Value>;

struct Null {};
// An integer written without fraction or exponent; `negative` when written with a minus sign
// (magnitude then in `magnitude`).
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
// Any other number (fraction, exponent, or out of 64-bit range); kept only to name its kind.
struct Real {
  double value = 0;
};
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Value {
  std::variant<Null, bool, Integer, Real, std::string, Array, Object> data;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const Integer* as_integer() const { return std::get_if<Integer>(&data); }
};

// Nesting deeper than this many levels (the outermost value counting as level 1) fails.
inline constexpr int kMaxDepth = 127;

// Parses one JSON value: whitespace may surround it, nothing else may follow.
Result<Value> parse(std::string_view text, int max_depth = kMaxDepth);

// Reading typed values out of a Value. Each fails on a value of another JSON type.
Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max);

template <class T>
struct Reader;
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Value& v) { return read_string(v); }
};
template <>
struct Reader<bool> {
  static Result<bool> read(const Value& v) { return read_bool(v); }
};
template <class T>
  requires std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
struct Reader<T> {
  static Result<T> read(const Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<T>::max());
    if (!n) return std::unexpected(n.error());
    return static_cast<T>(*n);
  }
};

// How a declared key is treated when missing or null.
enum class Presence {
  Required,   // missing fails; null must satisfy the reader (so it fails for plain types)
  Optional,   // missing or null leaves the field absent
  Defaulted,  // missing keeps the field's current value; null must satisfy the reader
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Result<void>(const Value&)> read;
  std::function<void()> clear;  // makes an Optional field absent; may be empty
};

// Reads an object's members into the declared fields. Unknown keys are skipped whatever their
// value; a declared key given twice, a missing required key, a value of the wrong type, or a
// value that is not an object fails.
Result<void> read_fields(const Value& object, std::initializer_list<Field> fields);

// A field read by a custom function (nested records, lists, tagged variants).
inline Field custom(std::string_view key, Presence presence, std::function<Result<void>(const Value&)> read,
                    std::function<void()> clear = {}) {
  return Field{key, presence, std::move(read), std::move(clear)};
}

template <class T>
Field required(std::string_view key, T& out) {
  return Field{key,
               Presence::Required,
               [&out](const Value& v) -> Result<void> {
                 auto r = Reader<T>::read(v);
                 if (!r) return std::unexpected(r.error());
                 out = std::move(*r);
                 return {};
               },
               {}};
}

template <class T>
Field defaulted(std::string_view key, T& out) {
  Field f = required(key, out);
  f.presence = Presence::Defaulted;
  return f;
}

template <class T>
Field optional(std::string_view key, std::optional<T>& out) {
  return Field{key, Presence::Optional,
               [&out](const Value& v) -> Result<void> {
                 auto r = Reader<T>::read(v);
                 if (!r) return std::unexpected(r.error());
                 out = std::move(*r);
                 return {};
               },
               [&out] { out.reset(); }};
}

// Reads a JSON array, each element with `read_element`.
template <class T>
Result<std::vector<T>> read_array(const Value& v,
                                  const std::function<Result<T>(const Value&)>& read_element) {
  const Array* array = v.as_array();
  if (!array) return fail("esperava uma lista");
  std::vector<T> out;
  out.reserve(array->size());
  for (const Value& element : *array) {
    auto r = read_element(element);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Finds the single member `key` of an object: nullptr when missing; fails when given twice
// or when `object` is not an object.
Result<const Value*> find_unique_member(const Value& object, std::string_view key);

// Writing: appends `text` as a JSON string. Quote and backslash are escaped, \b \f \n \r \t
// use their short forms, other control characters \u00xx in lower-case hex; everything else,
// "/" and non-ASCII included, is written as it is.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

}  // namespace cvx::core::json
