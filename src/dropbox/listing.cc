#include "dropbox/listing.h"

#include "dropbox/download.h"
#include "provider/model/retry_rule.h"

namespace quarlane::dropbox {
namespace {

http::Request api_post(const DropboxClient& client, const std::string& operation,
                       std::string body) {
  http::Request request;
  request.method = "POST";
  request.url = client.bases.api + operation;
  request.headers.push_back(authorization_header(client.access_token));
  if (auto root = path_root_header(client)) request.headers.push_back(std::move(*root));
  request.headers.push_back(http::Header{"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

// One page: sent, checked and decoded; `what` names the request in a decoding failure.
Task<Result<ListFolderResp, DropboxError>> fetch_page(const DropboxClient& client,
                                                      const std::string& operation,
                                                      std::string body, std::string_view what) {
  auto sent = co_await provider::send_under_rule(client.http, client.sleeper, provider::kNoRetry,
                                                 api_post(client, operation, std::move(body)));
  auto text = client::read_text_checked(sent);
  if (!text) co_return fail(std::move(text).error());
  // An entry whose name holds a lone UTF-16 surrogate is passed over, not the whole page.
  auto page = decode_json_text<ListFolderResp>(*text, LoneSurrogates::Keep);
  if (!page) {
    co_return fail(
        DropboxError::api("malformed " + std::string(what) + " response: " + page.error()));
  }
  co_return std::move(*page);
}

void append_entries(std::vector<provider::RemoteEntry>& out, ListFolderResp& page) {
  for (auto& metadata : page.entries) {
    auto entry = strip_folder_metadata(std::move(metadata));
    if (provider::keep_listed_entry("dropbox", entry)) out.push_back(std::move(entry));
  }
}

}  // namespace

bool decode(const Json& value, Metadata& out, DecodeError& error) {
  Json storage;
  RecordReader reader(pad_array_form(value, 2, 6, storage), "Metadata",
                      {".tag", "name", "path_display", "size", "content_hash", "server_modified"});
  reader.required(".tag", out.tag)
      .required("name", out.name)
      .optional("path_display", out.path_display)
      .optional("size", out.size)
      .optional("content_hash", out.content_hash)
      .optional("server_modified", out.server_modified);
  return reader.finish(error);
}

bool decode(const Json& value, ListFolderResp& out, DecodeError& error) {
  RecordReader reader(value, "ListFolderResp", {"entries", "cursor", "has_more"});
  reader.required("entries", out.entries)
      .required("cursor", out.cursor)
      .required("has_more", out.has_more);
  return reader.finish(error);
}

bool read_direct(json_direct::Reader& in, Metadata& out) {
  static const json_direct::Fields fields(
      {".tag", "name", "path_display", "size", "content_hash", "server_modified"}, 2);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.tag);
      case 1:
        return read_direct(in, out.name);
      case 2:
        return read_direct(in, out.path_display);
      case 3:
        return read_direct(in, out.size);
      case 4:
        return read_direct(in, out.content_hash);
      default:
        return read_direct(in, out.server_modified);
    }
  });
}

bool read_direct(json_direct::Reader& in, ListFolderResp& out) {
  static const json_direct::Fields fields({"entries", "cursor", "has_more"}, 3);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.entries);
      case 1:
        return read_direct(in, out.cursor);
      default:
        return read_direct(in, out.has_more);
    }
  });
}

provider::RemoteEntry strip_folder_metadata(Metadata metadata) {
  provider::RemoteEntry entry;
  entry.path = metadata.path_display ? std::move(*metadata.path_display) : metadata.name;
  entry.name = std::move(metadata.name);
  if (metadata.tag == "folder") {
    entry.kind = provider::EntryKind::Folder;
    return entry;
  }
  entry.kind = provider::EntryKind::File;
  entry.size = metadata.size;
  entry.content_hash = std::move(metadata.content_hash);
  entry.modified = std::move(metadata.server_modified);
  return entry;
}

namespace client {

Task<Result<std::vector<provider::RemoteEntry>, DropboxError>> list_folder(
    const DropboxClient& client, std::string path, bool recursive) {
  OrderedJson first = OrderedJson::object();
  first["path"] = normalise_path(std::move(path));
  first["recursive"] = recursive;
  auto page = co_await fetch_page(client, "/files/list_folder", to_json_text(first), "list_folder");
  if (!page) co_return fail(std::move(page).error());

  std::vector<provider::RemoteEntry> entries;
  append_entries(entries, *page);
  while (page->has_more) {
    OrderedJson next = OrderedJson::object();
    next["cursor"] = std::move(page->cursor);
    page = co_await fetch_page(client, "/files/list_folder/continue", to_json_text(next),
                               "list_folder/continue");
    if (!page) co_return fail(std::move(page).error());
    append_entries(entries, *page);
  }
  co_return std::move(entries);
}

}  // namespace client
}  // namespace quarlane::dropbox
