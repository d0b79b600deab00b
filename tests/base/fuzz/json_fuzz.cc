// libFuzzer target, differential: the fast scanner against nlohmann's parser, and direct
// reading of a page record against decoding through the tree. Whatever the fast paths
// accept must come out exactly as the slow paths give it. Built by scripts/fuzz-json.sh.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_direct.h"
#include "base/json_record.h"
#include "base/json_scan.h"
#include "base/utf8.h"
#include "support/typed_json.h"

namespace {

using namespace quarlane;

// A page with every kind of member direct reading knows.
struct Facet {
  std::optional<std::string> hash;
  bool operator==(const Facet&) const = default;
};
struct Item {
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<Json> folder;
  std::optional<Facet> facet;
  bool operator==(const Item&) const = default;
};
struct Page {
  std::vector<Item> items;
  std::string cursor;
  bool more = false;
  bool operator==(const Page&) const = default;
};

using json_record::optional;
using json_record::required;

constexpr json_record::Table kFacet("Facet", {1, 1}, optional("hash", &Facet::hash));
constexpr json_record::Table kItem("Item", {4, 1}, required("name", &Item::name),
                                   optional("size", &Item::size), optional("folder", &Item::folder),
                                   optional("facet", &Item::facet));
constexpr json_record::Table kPage("Page", {3, 3}, required("items", &Page::items),
                                   required("cursor", &Page::cursor),
                                   required("more", &Page::more));

// Each type gets a tree decoder and a direct reader from the same table, so both paths read one
// member list.
bool decode(const Json& value, Facet& out, DecodeError& error) {
  return kFacet.decode(value, out, error);
}
bool decode(const Json& value, Item& out, DecodeError& error) {
  return kItem.decode(value, out, error);
}
bool decode(const Json& value, Page& out, DecodeError& error) {
  return kPage.decode(value, out, error);
}
bool read_direct(json_direct::Reader& in, Facet& out) { return kFacet.read(in, out); }
bool read_direct(json_direct::Reader& in, Item& out) { return kItem.read(in, out); }
bool read_direct(json_direct::Reader& in, Page& out) { return kPage.read(in, out); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Non-UTF-8 input is skipped, so both comparisons start only from valid text.
  if (!is_valid_utf8(text)) return 0;

  Json fast;
  json_scan::DomBuilder fast_builder(fast);
  // Only text the fast scanner accepts is checked. The slow parser must then accept it too, and
  // give the same values, or the run aborts.
  if (json_scan::scan(text, fast_builder)) {
    Json slow;
    json_scan::DomBuilder slow_builder(slow);
    if (!Json::sax_parse(text.begin(), text.end(), &slow_builder)) std::abort();
    // The trees are compared as testing::typed_json renders them, not with Json's own equality.
    if (testing::typed_json(fast) != testing::typed_json(slow)) std::abort();
  }

  Page direct;
  // A direct read that succeeds obliges the strict parse and the tree decode to succeed and to
  // give an equal Page. A direct failure proves nothing here, since the tree path may still accept
  // the text.
  if (json_direct::read_document(text, direct)) {
    auto parsed = parse_json_strict(text);
    if (!parsed) std::abort();
    Page tree;
    DecodeError error;
    if (!decode(*parsed, tree, error)) std::abort();
    if (!(direct == tree)) std::abort();
  }
  // Every mismatch is reported by abort, so the function returns 0 in every case that gets this
  // far.
  return 0;
}
