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

bool decode(const Json& value, Facet& out, DecodeError& error) {
  RecordReader r(value, "Facet", {"hash"});
  r.optional("hash", out.hash);
  return r.finish(error);
}
bool decode(const Json& value, Item& out, DecodeError& error) {
  Json storage;
  RecordReader r(pad_array_form(value, 1, 4, storage), "Item", {"name", "size", "folder", "facet"});
  r.required("name", out.name).optional("size", out.size).optional("folder", out.folder);
  r.optional("facet", out.facet);
  return r.finish(error);
}
bool decode(const Json& value, Page& out, DecodeError& error) {
  RecordReader r(value, "Page", {"items", "cursor", "more"});
  r.required("items", out.items).required("cursor", out.cursor).required("more", out.more);
  return r.finish(error);
}

bool read_direct(json_direct::Reader& in, Facet& out) {
  static const json_direct::Fields fields({"hash"}, 0);
  return in.record(fields, [&](std::size_t) { return read_direct(in, out.hash); });
}
bool read_direct(json_direct::Reader& in, Item& out) {
  static const json_direct::Fields fields({"name", "size", "folder", "facet"}, 1);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.name);
      case 1:
        return read_direct(in, out.size);
      case 2:
        return read_direct(in, out.folder);
      default:
        return read_direct(in, out.facet);
    }
  });
}
bool read_direct(json_direct::Reader& in, Page& out) {
  static const json_direct::Fields fields({"items", "cursor", "more"}, 3);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.items);
      case 1:
        return read_direct(in, out.cursor);
      default:
        return read_direct(in, out.more);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) return 0;

  Json fast;
  json_scan::DomBuilder fast_builder(fast);
  if (json_scan::scan(text, fast_builder)) {
    Json slow;
    json_scan::DomBuilder slow_builder(slow);
    if (!Json::sax_parse(text.begin(), text.end(), &slow_builder)) std::abort();
    if (testing::typed_json(fast) != testing::typed_json(slow)) std::abort();
  }

  Page direct;
  if (json_direct::read_document(text, direct)) {
    auto parsed = parse_json_strict(text);
    if (!parsed) std::abort();
    Page tree;
    DecodeError error;
    if (!decode(*parsed, tree, error)) std::abort();
    if (!(direct == tree)) std::abort();
  }
  return 0;
}
