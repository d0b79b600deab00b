#include <gtest/gtest.h>

#include "base/json.h"

namespace quarlane {
namespace {

struct Entry {
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
};

bool decode(const Json& value, Entry& out, DecodeError& error) {
  RecordReader r(value, "Entry", {"name", "size", "hash"});
  r.required("name", out.name).optional("size", out.size).optional("hash", out.hash);
  return r.finish(error);
}

struct Page {
  std::vector<Entry> entries;
  bool has_more = false;
};

bool decode(const Json& value, Page& out, DecodeError& error) {
  RecordReader r(value, "Page", {"entries", "has_more"});
  r.required("entries", out.entries).required("has_more", out.has_more);
  return r.finish(error);
}

TEST(JsonRecords, read_by_the_shared_rule) {
  const struct {
    std::string text;
    std::string error;  // empty: decodes
  } cases[] = {
      {R"({"entries":[{"name":"a","size":1}],"has_more":false,"cursor":"x"})", ""},
      {R"({"entries":[{"name":"a","size":null,"hash":null}],"has_more":true})", ""},
      {R"({"entries":[["a",1,"h"]],"has_more":true})", ""},
      {R"([[["a",null,null]],false])", ""},
      {R"({"entries":[]})", "missing field `has_more` at Page"},
      {R"({"entries":[{"size":1}],"has_more":true})", "missing field `name` at Page.entries[0].Entry"},
      {R"({"entries":[{"name":5}],"has_more":true})",
       "invalid type: integer `5`, expected a string at Page.entries[0].Entry.name"},
      {R"({"entries":[{"name":"a","size":-1}],"has_more":true})",
       "invalid value: integer `-1`, expected u64 at Page.entries[0].Entry.size"},
      {R"({"entries":[],"has_more":true,"has_more":false})", "duplicate field `has_more`"},
      {R"({"entries":[{"name":"a","name":"b"}],"has_more":true})", "duplicate field `name`"},
      {R"({"entries":[["a",1]],"has_more":true})",
       "invalid length 2, expected struct Entry with 3 elements at Page.entries[0].Entry"},
      {R"({"entries":[["a",1,"h","x"]],"has_more":true})",
       "invalid length 4, expected fewer elements in array at Page.entries[0].Entry"},
      {R"("text")", "invalid type: string \"text\", expected struct Page at Page"},
  };
  for (const auto& c : cases) {
    auto page = decode_json_text<Page>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(page) << c.text << ": " << page.error();
    } else {
      ASSERT_FALSE(page) << c.text;
      EXPECT_EQ(page.error(), c.error) << c.text;
    }
  }
}

TEST(JsonRecords, missing_and_null_optionals_are_both_absent) {
  auto a = decode_json_text<Page>(R"({"entries":[{"name":"a"}],"has_more":false})");
  auto b = decode_json_text<Page>(R"({"entries":[{"name":"a","size":null}],"has_more":false})");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->entries[0].size.has_value());
  EXPECT_FALSE(b->entries[0].size.has_value());
}

TEST(JsonRecords, ill_formed_utf8_is_replaced_before_parsing) {
  auto page = decode_json_text<Page>("{\"entries\":[{\"name\":\"a\xff\"}],\"has_more\":false}");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->entries[0].name, "a\xEF\xBF\xBD");
}

TEST(JsonWriting, keeps_key_order_writes_raw_utf8_and_replaces_bad_bytes) {
  OrderedJson j = OrderedJson::object();
  j["z"] = "caf\xC3\xA9";
  j["a"] = std::string("bad\xC3");
  j["m"] = nullptr;
  EXPECT_EQ(to_json_text(j), "{\"z\":\"caf\xC3\xA9\",\"a\":\"bad\xEF\xBF\xBD\",\"m\":null}");
  EXPECT_EQ(to_pretty_json_text(Json::parse(R"({"b":1,"a":[2]})")),
            "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace quarlane
