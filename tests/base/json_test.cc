/*
 * Tests for the JSON layer: table-driven records decoded from a tree and read directly from text;
 * the fast scanner and the strict parser checked against Json::parse; the 512-level nesting bound;
 * the located reader read_json_value; lone surrogates; and the writers. For each input, the tests
 * require that every reader gives the same values or the same error text as the plain path.
 * Helpers build deeply nested text, and chain_depth measures nesting with a loop so that very deep
 * values need no deep stack.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_direct.h"
#include "base/json_record.h"
#include "base/json_scan.h"
#include "base/json_value_reader.h"
#include "support/typed_json.h"

namespace quarlane {
namespace {

struct Entry {
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
  bool operator==(const Entry&) const = default;
};

using json_record::optional;
using json_record::required;

// The cases below show the table reads an object by member name or an array by member position, in
// the listed order.
constexpr json_record::Table kEntry("Entry", {3, 3}, required("name", &Entry::name),
                                    optional("size", &Entry::size), optional("hash", &Entry::hash));

bool decode(const Json& value, Entry& out, DecodeError& error) {
  return kEntry.decode(value, out, error);
}
bool read_direct(json_direct::Reader& in, Entry& out) { return kEntry.read(in, out); }

struct Page {
  std::vector<Entry> entries;
  bool has_more = false;
  bool operator==(const Page&) const = default;
};

constexpr json_record::Table kPage("Page", {2, 2}, required("entries", &Page::entries),
                                   required("has_more", &Page::has_more));

bool decode(const Json& value, Page& out, DecodeError& error) {
  return kPage.decode(value, out, error);
}
bool read_direct(json_direct::Reader& in, Page& out) { return kPage.read(in, out); }

// The answer through the tree alone, as decode_json_text gives it without a direct reader.
Result<Page, std::string> decode_through_tree(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return parsed.error();
  Page out;
  DecodeError error;
  if (!decode(*parsed, out, error)) return error.located();
  return out;
}

// `depth` arrays around `inner`.
std::string in_arrays(std::size_t depth, std::string_view inner = "") {
  // Example: in_arrays(3, "x") gives "[[[x]]]".
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// `depth` objects, each the member "a" of the one around it, around `inner`.
std::string in_objects(std::size_t depth, std::string_view inner = "null") {
  std::string text;
  // Example: in_objects(2) gives {"a":{"a":null}}.
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + std::string(inner) + std::string(depth, '}');
}

// The depth of a value whose containers hold one member or item each, counted without recursion.
std::size_t chain_depth(const Json& value) {
  // Follows front() downward and counts each structured level, including an empty container at the
  // bottom, then stops. Example: "[[{}]]" counts 3, so in_arrays(511, "[]") counts 512.
  std::size_t depth = 0;
  for (const Json* j = &value; j->is_structured(); j = &j->front()) {
    ++depth;
    if (j->empty()) break;
  }
  return depth;
}

// A member the table does not list, such as "cursor", is ignored, and a null optional is fine. A
// missing required member, a wrong type, a negative u64 or a repeated member fails with an exact
// error text. Two equal items are fine. A two-element array form fails even though its missing
// member is optional.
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
      {R"({"entries":[{"size":1}],"has_more":true})",
       "missing field `name` at Page.entries[0].Entry"},
      {R"({"entries":[{"name":5}],"has_more":true})",
       "invalid type: integer `5`, expected a string at Page.entries[0].Entry.name"},
      {R"({"entries":[{"name":"a","size":-1}],"has_more":true})",
       "invalid value: integer `-1`, expected u64 at Page.entries[0].Entry.size"},
      {R"({"entries":[],"has_more":true,"has_more":false})", "duplicate field `has_more`"},
      {R"({"entries":[{"name":"a","name":"b"}],"has_more":true})", "duplicate field `name`"},
      {R"({"entries":[{"name":"a"},{"name":"a"}],"has_more":true})", ""},
      {R"({"entries":[["a",1]],"has_more":true})",
       "invalid length 2, expected struct Entry with 3 elements at Page.entries[0].Entry"},
      {R"({"entries":[["a",1,"h","x"]],"has_more":true})",
       "invalid length 4, expected fewer elements in array at Page.entries[0].Entry"},
      {R"("text")", "invalid type: string \"text\", expected struct Page at Page"},
  };
  for (const auto& c : cases) {
    // Each case either decodes or fails with exactly its expected text, whichever read path
    // decode_json_text takes.
    auto page = decode_json_text<Page>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(page) << c.text << ": " << page.error();
    } else {
      ASSERT_FALSE(page) << c.text;
      EXPECT_EQ(page.error(), c.error) << c.text;
    }
  }
}

// The first column says whether read_document manages without building a tree. Whatever that
// answer, decode_json_text must agree with the tree-only decode in both the value and the error
// text.
TEST(JsonRecords, direct_reading_takes_plain_pages_and_leaves_the_rest_to_the_tree) {
  const struct {
    std::string text;
    bool direct;  // read without a tree
  } cases[] = {
      {R"({"entries":[{"name":"a","size":1,"hash":"h"}],"has_more":false})", true},
      {R"( { "has_more" : true , "entries" : [ { "hash" : null , "name" : "a\u00e9\n" } ] } )",
       true},
      {R"({"entries":[{"x":{"y":[1,{"z":null}],"w":"\ud83d\ude00"},"name":"a","size":-0}],"has_more":true,"cursor":7})",
       true},
      {R"({"entries":[],"has_more":false})", true},
      // An item of another shape is read alone as a tree; the page stays without one.
      {R"({"entries":[["a",1,"h"]],"has_more":true})", true},
      {R"([[],false])", false},
      {R"({"entries":[{"size":1}],"has_more":true})", false},
      {R"({"entries":[{"name":null}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","size":"1"}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","size":1.5}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","size":-1}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","name":"b"}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":1,"x":2}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":{"y":1,"y":2}}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":[1,]}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":1e400}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":"\ud800"}],"has_more":true})", false},
      {R"({"entries":[],"has_more":false} x)", false},
      {"{\"entries\":[{\"name\":\"a\xff\"}],\"has_more\":false}", false},
      {"\xEF\xBB\xBF{\"entries\":[],\"has_more\":false}", false},
      // 512 levels in all, then 513 and a million: a skipped member counts as deep as any.
      {R"({"entries":[{"name":"a","x":)" + in_arrays(509) + R"(}],"has_more":true})", true},
      {R"({"entries":[{"name":"a","x":)" + in_arrays(510) + R"(}],"has_more":true})", false},
      {R"({"entries":[{"name":"a","x":)" + in_arrays(1000000) + R"(}],"has_more":true})", false},
      {R"({"entries":[)" + in_arrays(1000000, R"({"name":"a"})") + R"(],"has_more":true})", false},
  };
  // The direct page is compared only for cases it read. A page read only partly is left unchecked,
  // since read_document returned false for it.
  for (const auto& c : cases) {
    Page direct;
    EXPECT_EQ(json_direct::read_document(c.text, direct), c.direct) << c.text;
    const auto decoded = decode_json_text<Page>(c.text);
    const auto tree = decode_through_tree(c.text);
    // Success must match both ways; then the values, or else the error texts, must be equal.
    ASSERT_EQ(bool(decoded), bool(tree)) << c.text;
    if (tree) {
      EXPECT_EQ(*decoded, *tree) << c.text;
      if (c.direct) {
        EXPECT_EQ(direct, *tree) << c.text;
      }
    } else {
      EXPECT_EQ(decoded.error(), tree.error()) << c.text;
    }
  }
}

// Each text has an item that fails to decode, or a fault after one. Whichever path first meets it,
// the error must read as the tree decode words it, including the located path into entries.
TEST(JsonDirect, an_item_that_does_not_decode_is_told_as_the_tree_tells_it) {
  const std::string cases[] = {
      R"({"entries":[{}],"has_more":true})",
      R"({"entries":[{"name":"a"},{"size":1}],"has_more":true})",
      R"({"entries":[{"name":"a"},{"name":5}],"has_more":true})",
      R"({"entries":[{"name":"a","size":-1}],"has_more":true})",
      R"({"entries":[["a",1,"h"],{"name":"b"},["c"]],"has_more":true})",
      R"({"entries":[{}]})",
      R"({"has_more":"x","entries":[{}]})",
      R"({"entries":[{}],"has_more":true} x)",
      R"({"entries":[{},{"name":"a","x":1,"x":2}],"has_more":true})",
      R"({"entries":[{},{"name":"a","x":[1,]}],"has_more":true})",
      R"({"entries":[{"name":"a","x":)" + in_arrays(510) + R"(},{}],"has_more":true})",
      R"({"entries":[{"name":"a","x":{"y":1,"y":2}},{}],"has_more":true})",
      R"({"entries":[{"name":"a","size":7}],"has_more":true})",
  };
  for (const auto& text : cases) {
    const auto decoded = decode_json_text<Page>(text);
    const auto tree = decode_through_tree(text);
    ASSERT_EQ(bool(decoded), bool(tree)) << text;
    if (tree) {
      EXPECT_EQ(*decoded, *tree) << text;
    } else {
      EXPECT_EQ(decoded.error(), tree.error()) << text;
    }
  }
}

// A missing member and an explicit null both leave the optional empty.
TEST(JsonRecords, missing_and_null_optionals_are_both_absent) {
  auto a = decode_json_text<Page>(R"({"entries":[{"name":"a"}],"has_more":false})");
  auto b = decode_json_text<Page>(R"({"entries":[{"name":"a","size":null}],"has_more":false})");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->entries[0].size.has_value());
  EXPECT_FALSE(b->entries[0].size.has_value());
}

// The 0xFF byte becomes U+FFFD (EF BF BD) before parsing, so decode_json_text succeeds on text
// that read_document refused in the earlier test.
TEST(JsonRecords, ill_formed_utf8_is_replaced_before_parsing) {
  auto page = decode_json_text<Page>("{\"entries\":[{\"name\":\"a\xff\"}],\"has_more\":false}");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->entries[0].name, "a\xEF\xBF\xBD");
}

// Covers escapes, raw UTF-8, integers at and past the u64 and i64 limits, an over-long integer,
// underflowing exponents and surrounding white space. The scanner and the strict parser must both
// type each value as Json::parse does.
TEST(JsonParsing, fast_scanner_reads_well_formed_text_as_the_plain_parser_does) {
  const std::string texts[] = {
      R"({"a":[1,-2,3.5,true,false,null,"s",{"b":{}},[[]]],"c":{"d":[{"e":"f"}]}})",
      R"("\u00e9\n\\ \/ \" \b\f\r\t \ud83d\ude00 \u0000 \u001F")",
      "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
      R"([0,-0,1.5,-1.5e3,1E+2,2e-2,0.1,18446744073709551615,18446744073709551616,
          -9223372036854775808,-9223372036854775809,123456789012345678901234567890,1e-400,
          -4e-320])",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\":{ } } \n",
      "[]",
      "0",
  };
  for (const auto& text : texts) {
    Json scanned;
    json_scan::DomBuilder builder(scanned);
    ASSERT_TRUE(json_scan::scan(text, builder)) << text.substr(0, 80);
    const Json plain = Json::parse(text);
    EXPECT_EQ(testing::typed_json(scanned), testing::typed_json(plain)) << text.substr(0, 80);
    auto strict = parse_json_strict(text);
    ASSERT_TRUE(strict);
    EXPECT_EQ(testing::typed_json(*strict), testing::typed_json(plain));
  }
}

// 512 levels parse, and 513 fail with the one message "JSON nested too deeply". The never-closed
// million and the million after a byte-order mark get that message too, not a complaint about the
// missing close or the mark. in_arrays(512, "{}") is 513 deep.
TEST(JsonParsing, nesting_past_512_levels_is_refused_and_costs_no_stack) {
  const struct {
    const char* name;
    std::string text;
    std::size_t depth;  // 0: refused as too deep
  } cases[] = {
      {"512 arrays", in_arrays(512), 512},
      {"511 arrays around an empty one", in_arrays(511, "[]"), 512},
      {"512 objects", in_objects(512), 512},
      {"513 arrays", in_arrays(513), 0},
      {"512 arrays around an empty object", in_arrays(512, "{}"), 0},
      {"513 objects", in_objects(513), 0},
      {"a million arrays", in_arrays(1000000), 0},
      {"a million arrays never closed", std::string(1000000, '['), 0},
      {"a million arrays after a byte-order mark", "\xEF\xBB\xBF" + in_arrays(1000000), 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    if (c.depth == 0) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), "JSON nested too deeply") << c.name;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    EXPECT_EQ(chain_depth(*parsed), c.depth) << c.name;
  }
}

// The scanner refuses every text here, including "", a trailing comma, a lone surrogate, an
// overflowing number, a byte-order mark and a raw NUL. The strict parser must accept exactly what
// Json::parse accepts, and when it refuses, its error must equal the exception's what() text.
TEST(JsonParsing, anything_else_gets_the_plain_parsers_verdict) {
  const std::string texts[] = {
      "",
      " ",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      "[1 2]",
      "tru",
      "nul",
      "[1]x",
      R"("\x")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\u12G4")",
      "\"a\tb\"",
      "\"open",
      "[1e400]",
      "\xEF\xBB\xBF{\"a\":1}",
      std::string("[1,\0]", 5),
  };
  for (const auto& text : texts) {
    Json scanned;
    json_scan::DomBuilder builder(scanned);
    EXPECT_FALSE(json_scan::scan(text, builder)) << text;
    auto strict = parse_json_strict(text);
    // Whether Json::parse throws decides which verdict the strict parser must match.
    try {
      const Json plain = Json::parse(text);
      ASSERT_TRUE(strict) << text << ": " << strict.error();
      EXPECT_EQ(testing::typed_json(*strict), testing::typed_json(plain)) << text;
    } catch (const Json::exception& e) {
      ASSERT_FALSE(strict) << text;
      EXPECT_EQ(strict.error(), e.what()) << text;
    }
  }
}

// nlohmann's lexer reads a NUL between tokens as the end of the text; a raw NUL is never
// taken for the end here, whatever follows it, by the tree or by a direct record read.
TEST(JsonParsing, a_raw_nul_anywhere_makes_the_text_unreadable) {
  using namespace std::string_literals;
  // Has two "{}" holes, filled in order: the first find() meets the first hole, and after that
  // replacement the next find() meets the second.
  const std::string kAfterValue =
      "[json.exception.parse_error.101] parse error at line {}: syntax error while parsing "
      "value - invalid literal; last read: '{}'; expected end of input";
  const auto after_value = [&](const std::string& where, const std::string& last_read) {
    std::string text = kAfterValue;
    text.replace(text.find("{}"), 2, where);
    text.replace(text.find("{}"), 2, last_read);
    return text;
  };
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"after an object, junk behind", "{\"name\":\"a\"}\0 junk }}{{"s,
       after_value("1, column 13", "\"a\"}<U+0000>")},
      {"after an object, nothing behind", "{\"name\":\"a\"}\0"s,
       after_value("1, column 13", "\"a\"}<U+0000>")},
      {"after a number", "12\0"s, after_value("1, column 3", "12<U+0000>")},
      {"after white space on a later line", "{\"name\":\"a\"}\n \0{"s,
       after_value("2, column 2", "\"a\"}<U+000A> <U+0000>")},
      {"inside a string", "{\"name\":\"a\0b\"}"s,
       "[json.exception.parse_error.101] parse error at line 1, column 11: syntax error while "
       "parsing value - invalid string: control character U+0000 (NUL) must be escaped to "
       "\\u0000; last read: '\"a<U+0000>'"},
      {"between members", "{\"name\":\"a\",\0\"size\":1}"s,
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
  };
  // The tree parse and the direct Entry decode must both fail, with the same text, wherever the
  // NUL sits.
  for (const auto& c : cases) {
    const auto parsed = parse_json_strict(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
    const auto record = decode_json_text<Entry>(c.text);
    ASSERT_FALSE(record) << c.name;
    EXPECT_EQ(record.error(), c.error) << c.name;
  }
}

// The reader that says where takes its depth from its caller, never past the one bound.
TEST(JsonParsing, the_located_reader_nests_as_deep_as_asked_and_never_past_512) {
  // The caller's max_depth is used, but 512 stays the ceiling: 513 arrays fail even with 1000
  // allowed. The error column is that of the first bracket past the limit, so in_arrays(4) with
  // limit 3 fails at column 4.
  const struct {
    std::string text;
    std::size_t max_depth;
    std::string error;  // empty: read
  } cases[] = {
      {in_arrays(3), 3, ""},
      {in_arrays(4), 3, "recursion limit exceeded at line 1 column 4"},
      {in_arrays(512), 1000, ""},
      {in_arrays(513), 1000, "recursion limit exceeded at line 1 column 513"},
  };
  for (const auto& c : cases) {
    const auto read = read_json_value(c.text, c.max_depth);
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.text.size() << " bytes";
  }
}

// One reading of numbers and of UTF-8 for every reader: the one that says where gives the
// values the scanner gives, and refuses what the UTF-8 rule refuses.
TEST(JsonParsing, the_located_reader_reads_numbers_and_utf8_as_the_scanner_does) {
  // Signed and negative zero, the integer limits, underflow, exponent forms, and a string holding
  // U+FFFF, which is accepted. Each must get the same typed value from read_json_value as from
  // parse_json_strict.
  const std::string same[] = {"-0",
                              "0",
                              "-0.0",
                              "-7",
                              "1.5e3",
                              "18446744073709551615",
                              "18446744073709551616",
                              "-9223372036854775808",
                              "-9223372036854775809",
                              "1e-400",
                              "4e-320",
                              "1E+2",
                              "[\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF\"]"};
  for (const auto& text : same) {
    const auto located = read_json_value(text, 8);
    const auto scanned = parse_json_strict(text);
    ASSERT_TRUE(located && scanned) << text;
    EXPECT_EQ(testing::typed_json(*located), testing::typed_json(*scanned)) << text;
  }
  // Overflow is reported at the column ending the number. Ill-formed UTF-8 is reported at column
  // 3, its first byte: a truncated sequence, an overlong C0 AF, an encoded surrogate ED A0 80, and
  // F4 90, which lies past U+10FFFF. A sequence cut off by the end of the text is reported as EOF
  // instead.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"a\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xC0\xAF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\xE2\x82", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : refused) {
    const auto located = read_json_value(c.text, 8);
    EXPECT_EQ(located ? std::string("<read>") : located.error(), c.error) << c.text;
  }
}

TEST(JsonParsing, lone_surrogates_kept_on_request_make_strings_that_are_not_utf8) {
  struct Case {
    std::string text;
    std::string kept;  // the string read with LoneSurrogates::Keep
  };
  const Case cases[] = {
      {R"("\ud800")", "\xED\xA0\x80"},
      {R"("\udc00x")", "\xED\xB0\x80x"},
      {R"("\ud800\u0041")",
       "\xED\xA0\x80"
       "A"},
      {R"("\udbff\udbff\udfff")", "\xED\xAF\xBF\xF4\x8F\xBF\xBF"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto kept = parse_json_strict(c.text, LoneSurrogates::Keep);
    ASSERT_TRUE(kept) << c.text << ": " << kept.error();
    EXPECT_EQ(kept->get<std::string>(), c.kept) << c.text;
    EXPECT_EQ(is_valid_utf8(c.kept), c.text == R"("\ud83d\ude00")") << c.text;
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.text == R"("\ud83d\ude00")") << c.text;
  }
}

// append_json_string appends after the "x" already in `out` and must write each string exactly as
// to_json_text writes it, including control bytes and ill-formed UTF-8.
TEST(JsonWriting, string_pieces_match_the_tree_writer) {
  const std::string texts[] = {"",
                               "plain",
                               "quote \" back \\ slash",
                               "\b\f\n\r\t\x01\x1f\x7f",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80",
                               "bad \xC3 and \xFF\xFE"};
  for (const auto& text : texts) {
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + to_json_text(Json(text))) << text;
  }
}

// OrderedJson keeps insertion order z, a, m; the ill-formed C3 byte is written as EF BF BD. Pretty
// output of a plain Json sorts the keys, putting "a" before "b", with two-space indentation.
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
