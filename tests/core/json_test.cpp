#include "core/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cvx::core::json {
namespace {

struct Record {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 7;
  std::optional<std::uint16_t> index;
  bool flag = false;
};

Result<Record> read_record(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  Record r;
  auto ok =
      read_fields(*value, {required("name", r.name), optional("note", r.note), defaulted("count", r.count),
                           optional("index", r.index), defaulted("flag", r.flag)});
  if (!ok) return std::unexpected(ok.error());
  return r;
}

struct Case {
  const char* text;
  bool ok;
};

TEST(JsonReader, AcceptsAndRefusesRecords) {
  const Case cases[] = {
      {R"({"name":"a"})", true},
      {" \t\r\n{\"name\":\"a\"} \n", true},
      {R"({"name":"a","unknown":{"deep":[1,2,{"x":null}]},"unknown":5})", true},  // unknown twice: skipped
      {R"({"name":"a","note":null,"index":null})", true},
      {R"({"name":"a","count":4294967295})", true},
      {R"({"name":"a","index":65535})", true},
      {R"({})", false},                                   // required missing
      {R"({"name":null})", false},                        // null is not a string
      {R"({"name":"a","name":"a"})", false},              // known key twice, same value
      {R"({"name":"a","note":null,"note":"x"})", false},  // optional twice, even when null first
      {R"({"Name":"a"})", false},                         // keys are case-sensitive
      {R"({"name":"a","count":4294967296})", false},
      {R"({"name":"a","count":-1})", false},
      {R"({"name":"a","count":-0})", false},
      {R"({"name":"a","count":2500.0})", false},
      {R"({"name":"a","count":25e2})", false},
      {R"({"name":"a","count":"25"})", false},
      {R"({"name":"a","count":null})", false},  // defaulted: null is the wrong type
      {R"({"name":"a","index":65536})", false},
      {R"({"name":"a","flag":1})", false},
      {R"({"name":"a"} x)", false},  // trailing characters
      {R"({"name":"a"}{})", false},
      {R"({"name":"a",})", false},  // trailing comma
      {R"(["name","a"])", false},
      {R"("name")", false},
      {"", false},
      {"\xEF\xBB\xBF{\"name\":\"a\"}", false},  // a byte-order mark is not whitespace
      {"{\"name\":\"\xff\"}", false},           // invalid UTF-8 inside a string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_record(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(JsonReader, FillsFieldsAndKeepsDefaults) {
  auto r = read_record(R"({"note":"n","name":"é\u00e9\n","index":3})");
  ASSERT_TRUE(r) << r.error().with_causes();
  EXPECT_EQ(r->name, "éé\n");
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->index, 3);
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->flag);
}

TEST(JsonReader, LimitsNesting) {
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_FALSE(parse(nested(128)));
  EXPECT_FALSE(parse(nested(100000)));  // refused without recursing
  EXPECT_TRUE(parse("{\"a\":" + nested(126) + "}"));
  EXPECT_FALSE(parse("{\"a\":" + nested(127) + "}"));
}

TEST(JsonReader, FindUniqueMember) {
  auto v = parse(R"({"type":"a","x":1})");
  ASSERT_TRUE(v);
  auto found = find_unique_member(*v, "type");
  ASSERT_TRUE(found);
  ASSERT_NE(*found, nullptr);
  EXPECT_EQ(*(*found)->as_string(), "a");
  EXPECT_EQ(*find_unique_member(*v, "missing"), nullptr);
  EXPECT_FALSE(find_unique_member(*parse(R"({"type":"a","type":"a"})"), "type"));
  EXPECT_FALSE(find_unique_member(*parse("[1]"), "type"));
}

TEST(JsonWriter, EscapesLikeTheWire) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/é\x7f", "\"/é\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

}  // namespace
}  // namespace cvx::core::json
