/*
 * Bounds overlong pieces of listed names and paths, passes over listed entries whose name or path
 * is not valid UTF-8, and writes the provider records as JSON with every key in a fixed order and
 * absent optionals as null. Entry lists can be written either as a JSON tree (to_json) or straight
 * to text (entries_json_text); both give the same keys in the same order.
 */
#include "provider/model/records.h"

#include "base/log.h"
#include "base/utf8.h"

namespace quarlane::provider {

std::optional<std::string> cut_overlong_pieces(std::string_view text) {
  // No piece can be longer than the whole text, so a text of at most 255 bytes is never cut.
  if (text.size() <= kMaxNamePieceBytes) return std::nullopt;
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::string out;
  bool cut = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = text.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    std::size_t keep = end - at;
    if (keep > kMaxNamePieceBytes) {
      // Nothing has been written to `out` before the first cut, so the untouched pieces before it,
      // with their slashes, are copied in one go here.
      if (!cut) out.assign(text.substr(0, at));
      cut = true;
      // 252 bytes plus the 3-byte ellipsis make exactly 255.
      keep = kMaxNamePieceBytes - kEllipsis.size();
      while (keep > 0 && (static_cast<unsigned char>(text[at + keep]) & 0xC0) == 0x80) --keep;
      out.append(text.substr(at, keep)).append(kEllipsis);
    } else if (cut) {
      out.append(text.substr(at, keep));
    }
    if (slash == std::string_view::npos) break;
    // Before the first cut the slashes are copied with the prefix, so only pieces after it need
    // one added here.
    if (cut) out.push_back('/');
    at = slash + 1;
  }
  // A text over 255 bytes whose pieces are all short still answers none.
  if (!cut) return std::nullopt;
  return out;
}

bool bound_overlong_pieces(std::string& text) {
  auto cut = cut_overlong_pieces(text);
  if (!cut) return false;
  text = std::move(*cut);
  return true;
}

bool keep_listed_entry(std::string_view tag, const RemoteEntry& entry) {
  if (is_valid_utf8(entry.name) && is_valid_utf8(entry.path)) return true;
  // The path is passed through utf8_lossy so the log line itself stays valid UTF-8.
  log_line("[" + std::string(tag) +
           "] listing: skipped an entry whose name holds a lone UTF-16 surrogate: " +
           utf8_lossy(entry.path));
  return false;
}

namespace {

// Gives the null that the writers use for every absent optional.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

// name_cut is left out, so two entries that differ only in it give the same JSON.
OrderedJson to_json(const RemoteEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["path"] = e.path;
  j["id"] = or_null(e.id);
  j["name"] = e.name;
  j["kind"] = e.kind == EntryKind::File ? "file" : "folder";
  j["size"] = or_null(e.size);
  j["content_hash"] = or_null(e.content_hash);
  j["modified"] = or_null(e.modified);
  return j;
}

OrderedJson to_json(const std::vector<RemoteEntry>& entries) {
  OrderedJson j = OrderedJson::array();
  for (const auto& e : entries) j.push_back(to_json(e));
  return j;
}

std::string entries_json_text(const std::vector<RemoteEntry>& entries) {
  // Reserved whole up front: keys, quotes and a size take under 100 bytes an entry, so
  // only escapes can make the text outgrow this.
  constexpr std::size_t kEntryFrameBytes = 100;
  auto length = [](const std::optional<std::string>& value) { return value ? value->size() : 0; };
  // The 2 bytes are the opening and closing brackets.
  std::size_t estimate = 2;
  for (const RemoteEntry& e : entries) {
    estimate += kEntryFrameBytes + e.path.size() + e.name.size() + length(e.id) +
                length(e.content_hash) + length(e.modified);
  }
  std::string out;
  out.reserve(estimate);
  auto optional_string = [&out](const std::optional<std::string>& value) {
    if (value) {
      append_json_string(out, *value);
    } else {
      out.append("null");
    }
  };
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RemoteEntry& e = entries[i];
    // The comma goes before every entry but the first, so no trailing comma is written.
    out.append(i == 0 ? "{\"path\":" : ",{\"path\":");
    append_json_string(out, e.path);
    out.append(",\"id\":");
    optional_string(e.id);
    out.append(",\"name\":");
    append_json_string(out, e.name);
    out.append(e.kind == EntryKind::File ? ",\"kind\":\"file\",\"size\":"
                                         : ",\"kind\":\"folder\",\"size\":");
    if (e.size) {
      // The size is written as a bare decimal number, as the tree form writes an integer.
      out.append(std::to_string(*e.size));
    } else {
      out.append("null");
    }
    out.append(",\"content_hash\":");
    optional_string(e.content_hash);
    out.append(",\"modified\":");
    optional_string(e.modified);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

OrderedJson to_json(const AccountInfo& a) {
  OrderedJson j = OrderedJson::object();
  j["account_id"] = a.account_id;
  j["email"] = a.email;
  j["display_name"] = a.display_name;
  j["root_namespace_id"] = or_null(a.root_namespace_id);
  return j;
}

OrderedJson to_json(const std::optional<AccountInfo>& a) {
  return a ? to_json(*a) : OrderedJson(nullptr);
}

OrderedJson to_json(const PollResult& r) {
  OrderedJson j = OrderedJson::object();
  j["changes"] = r.changes;
  // A poll with no backoff writes "backoff": null, not a missing key.
  j["backoff"] = or_null(r.backoff);
  j["cursor"] = r.cursor;
  return j;
}

OrderedJson to_json(const FrameioShare& s) {
  OrderedJson j = OrderedJson::object();
  j["link"] = s.link;
  j["name"] = s.name;
  return j;
}

OrderedJson to_json(const FrameioState& s) {
  OrderedJson shares = OrderedJson::array();
  for (const auto& share : s.shares) shares.push_back(to_json(share));
  OrderedJson j = OrderedJson::object();
  j["shares"] = std::move(shares);
  j["active"] = or_null(s.active);
  return j;
}

}  // namespace quarlane::provider
