/*
 * Parses JSON text through nlohmann's SAX interface into the Value tree of json.h, then reads
 * typed fields out of that tree and writes escaped JSON strings. parse feeds every event into a
 * Builder, which records the first failure in error_ and stops the parser by returning false; take
 * then turns the builder's state into the Result. The readers work only on the finished tree:
 * read_fields walks an object's members in order, hands each known key to its Field, and checks
 * duplicates and missing keys as it goes and afterwards.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace cvx::core::json {

namespace {

// Builds our Value tree from nlohmann's SAX events, keeping duplicate keys and refusing to nest
// deeper than the limit (checked before descending, so hostile input never grows the stack).
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(Value{Null{}}); }
  bool boolean(bool b) override { return add(Value{b}); }
  // Subtracting in unsigned arithmetic avoids signed overflow: -5 gives magnitude 5, and the most
  // negative 64-bit value gives 2^63, which the signed type cannot negate.
  bool number_integer(number_integer_t n) override {
    // nlohmann reports non-negative integers through number_unsigned; this one was written with '-'.
    const auto magnitude = n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : std::uint64_t(n);
    return add(Value{Integer{true, magnitude}});
  }
  bool number_unsigned(number_unsigned_t n) override { return add(Value{Integer{false, n}}); }
  bool number_float(number_float_t d, const string_t&) override { return add(Value{Real{d}}); }
  bool string(string_t& s) override { return add(Value{std::move(s)}); }
  // Returning false stops the parse on any binary event.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value{Object{}}); }
  bool key(string_t& k) override {
    // The key waits here until its value arrives through put, which moves it into the object.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value{Array{}}); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_ = fmt::format("JSON inválido na posição {}", position);
    return false;
  }

  Result<Value> take() {
    // error_ is checked before root_ because a failure can come after the root exists, such as
    // text after a complete value under strict parsing or a too-deep container inside it; with
    // neither, the parse ended without a value.
    if (!error_.empty()) return fail(error_);
    if (!root_) return fail("JSON inválido");
    return std::move(*root_);
  }

 private:
  // Places v as the root when no container is open, otherwise as the last member or element of the
  // innermost open container, and returns where it now lives so open can push it; only open pushes
  // onto stack_, so the parent is an Object or an Array.
  Value* put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &*root_;
    }
    Value& parent = *stack_.back();
    if (auto* object = std::get_if<Object>(&parent.data)) {
      object->emplace_back(std::move(pending_key_), std::move(v));
      return &object->back().second;
    }
    auto& array = std::get<Array>(parent.data);
    array.push_back(std::move(v));
    return &array.back();
  }
  bool add(Value v) {
    put(std::move(v));
    return true;
  }

  bool open(Value v) {
    // Only containers are counted, before they are placed: with max_depth 2, [[1]] parses and
    // [[[1]]] fails at the third '[' because stack_ already holds two.
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = "JSON aninhado demais";
      return false;
    }
    stack_.push_back(put(std::move(v)));
    return true;
  }
  bool close() {
    // The closed container's value already sits in its parent or in root_; only the pointer is
    // dropped.
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  std::optional<Value> root_;
  std::vector<Value*> stack_;  // pointers stay valid: only the innermost container grows
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text, int max_depth) {
  // nlohmann skips a leading byte-order mark on its own; only whitespace may precede the value.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("marca de ordem de bytes antes do JSON");
  Builder builder(max_depth);
  // strict = true: only whitespace may follow the value.
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  // The result of sax_parse is not used: every outcome, a stopped parse included, is read from the
  // builder's state.
  return builder.take();
}

Result<std::string> read_string(const Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return fail("esperava um texto");
}

Result<bool> read_bool(const Value& v) {
  if (const auto* b = v.as_bool()) return *b;
  return fail("esperava true ou false");
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max) {
  const auto* n = v.as_integer();
  if (!n) return fail("esperava um número inteiro");
  if (n->negative) return fail("esperava um número não negativo");
  // The magnitude is compared with max before any narrowing, so the std::uint8_t reader rejects
  // 300 instead of wrapping it to 44.
  if (n->magnitude > max) return fail("número fora do intervalo");
  return n->magnitude;
}

Result<const Value*> find_unique_member(const Value& object, std::string_view key) {
  const Object* members = object.as_object();
  if (!members) return fail("esperava um objeto");
  const Value* found = nullptr;
  // Scans every member rather than stopping at the first match, so a second copy of key anywhere
  // fails; a missing key is a success carrying nullptr.
  for (const auto& [k, v] : *members) {
    if (k != key) continue;
    if (found) return fail(fmt::format("membro \"{}\" repetido", key));
    found = &v;
  }
  return found;
}

Result<void> read_fields(const Value& object, std::initializer_list<Field> fields) {
  const Object* members = object.as_object();
  if (!members) return fail("esperava um objeto");
  // Indexed by a field's position in fields, so it marks declared keys rather than members.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : *members) {
    std::size_t index = 0;
    const Field* field = nullptr;
    // When fields declares a key twice, the first declaration takes every matching member.
    for (const Field& f : fields) {
      if (f.key == key) {
        field = &f;
        break;
      }
      ++index;
    }
    if (!field) continue;  // unknown members are skipped whatever they hold
    if (seen[index]) return fail(fmt::format("membro \"{}\" repetido", key));
    seen[index] = true;
    // A null for an Optional field clears it and counts as given; Required and Defaulted fields
    // pass null to their reader.
    if (field->presence == Presence::Optional && value.is_null()) {
      if (field->clear) field->clear();
      continue;
    }
    // Members are read in document order, so outputs of fields read before a failing member keep
    // their new values. The reader's failure becomes a cause, e.g. membro "fps" inválido: número
    // fora do intervalo.
    if (auto r = field->read(value); !r) {
      return std::unexpected(std::move(r).error().wrapped(fmt::format("membro \"{}\" inválido", key)));
    }
  }
  // Second pass over the declarations: a missing Required key fails, a missing Optional one is
  // cleared, and a missing Defaulted one leaves its output untouched.
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (!seen[index]) {
      if (f.presence == Presence::Required) return fail(fmt::format("falta o membro \"{}\"", f.key));
      if (f.presence == Presence::Optional && f.clear) f.clear();
    }
    ++index;
  }
  return {};
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    // The unsigned cast keeps bytes of 0x80 and above out of the c < 0x20 test, so multi-byte
    // UTF-8 is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

}  // namespace cvx::core::json
