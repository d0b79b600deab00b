// The folder listing of a share: folders are addressed by asset id, so a path is first
// walked by folder names from the share's starting folder, then folders are listed by id.
// A recursive listing lists each folder id at most once, so a folder that the service
// reports inside itself cannot make it loop.
#include <charconv>
#include <set>
#include <utility>

#include "frameio/client.h"

namespace quarlane::frameio::client {
namespace {

using provider::EntryKind;
using provider::RemoteEntry;

bool is_folder_node(const Json& node) {
  const Json* type = member(&node, "__typename");
  return type != nullptr && type->is_string() && type->get<std::string>() == "FolderAsset";
}

// A size given as a JSON integer in 0..2^64-1, or as decimal digits with at most one "+".
std::optional<std::uint64_t> size_of(const Json& node) {
  const Json* size = member(member(member(&node, "media"), "original"), "filesizeInBytes");
  if (size == nullptr) return std::nullopt;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (size->is_number_integer()) {
    const auto v = size->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (!size->is_string()) return std::nullopt;
  std::string_view text = size->get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<RemoteEntry> asset_to_entry(const Json& node, std::string_view parent_path) {
  const Json* id = member(&node, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const Json* name = member(&node, "name");
  const std::string_view listed = name != nullptr && name->is_string()
                                      ? std::string_view(name->get_ref<const std::string&>())
                                      : std::string_view("(unnamed)");
  RemoteEntry entry;
  entry.id = id->get<std::string>();
  // Bounded before anything is built from it: a piece no file system takes is cut.
  auto cut = provider::cut_overlong_pieces(listed);
  entry.name_cut = cut.has_value();
  entry.name = cut ? std::move(*cut) : std::string(listed);
  entry.path = std::string(without_trailing_slashes(parent_path)) + "/" + entry.name;
  entry.kind = is_folder_node(node) ? EntryKind::Folder : EntryKind::File;
  if (entry.kind == EntryKind::File) entry.size = size_of(node);
  return entry;
}

Task<Result<std::optional<std::string>, FrameioError>> resolve_folder_id(
    const FrameioClient& client, std::string path) {
  std::optional<std::string> current = client.folder_id;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;

    auto nodes = co_await list_share_assets(client, current);
    if (!nodes) co_return std::move(nodes).error();
    const Json* found = nullptr;
    for (const auto& node : *nodes) {
      const Json* node_name = member(&node, "name");
      if (is_folder_node(node) && node_name != nullptr && node_name->is_string() &&
          node_name->get_ref<const std::string&>() == name) {
        found = &node;
        break;
      }
    }
    const Json* id = member(found, "id");
    if (id == nullptr || !id->is_string()) {
      co_return FrameioError::not_found("folder '" + name + "'");
    }
    current = id->get<std::string>();
  }
  co_return current;
}

Task<Result<std::vector<RemoteEntry>, FrameioError>> list_folder(const FrameioClient& client,
                                                                 std::string path, bool recursive) {
  auto folder = co_await resolve_folder_id(client, path);
  if (!folder) co_return std::move(folder).error();

  // Last found, first listed; an id already listed in this call is not listed again.
  std::vector<std::pair<std::optional<std::string>, std::string>> stack;
  stack.emplace_back(std::move(*folder), std::string(without_trailing_slashes(path)));
  std::set<std::optional<std::string>> listed;
  std::vector<RemoteEntry> entries;
  while (!stack.empty()) {
    auto [id, parent] = std::move(stack.back());
    stack.pop_back();
    if (!listed.insert(id).second) continue;

    auto nodes = co_await list_share_assets(client, id);
    if (!nodes) co_return std::move(nodes).error();
    for (const auto& node : *nodes) {
      auto entry = asset_to_entry(node, parent);
      if (!entry || !provider::keep_listed_entry("frameio", *entry)) continue;
      if (recursive && entry->kind == EntryKind::Folder) stack.emplace_back(entry->id, entry->path);
      entries.push_back(std::move(*entry));
    }
  }
  co_return entries;
}

}  // namespace quarlane::frameio::client
