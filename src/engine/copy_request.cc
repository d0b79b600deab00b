/*
 * Decodes the page's requests into CopyItem and CopyOptions through RecordReader, whose chained
 * field reads report through finish. It also names the Status and Checksum values and turns
 * TransferProgress into the JSON sent on the "transfer-progress" event.
 */
#include "engine/copy_request.h"

namespace quarlane::engine {

bool decode(const Json& value, CopyItem& out, DecodeError& error) {
  // The array form may leave the optional "replace" off.
  Json storage;
  // 6 and 7 are the field count without and with the last name, replace.
  RecordReader r(pad_array_form(value, 6, 7, storage), "CopyItem",
                 {"remote_path", "id", "size", "content_hash", "dest_path", "archive", "replace"});
  std::optional<bool> replace;
  r.required("remote_path", out.remote_path)
      .optional("id", out.id)
      .required("size", out.size)
      .optional("content_hash", out.content_hash)
      .required("dest_path", out.dest_path)
      .required("archive", out.archive)
      .optional("replace", replace);
  // A missing replace means false, so a file already at dest_path is refused rather than replaced.
  out.replace = replace.value_or(false);
  return r.finish(error);
}

bool decode(const Json& value, CopyOptions& out, DecodeError& error) {
  RecordReader r(value, "CopyOptions", {"connections", "chunk_size", "verify", "archive_tpl"});
  r.required("connections", out.connections)
      .required("chunk_size", out.chunk_size)
      .required("verify", out.verify)
      .required("archive_tpl", out.archive_tpl);
  return r.finish(error);
}

std::string_view to_text(Status status) {
  switch (status) {
    case Status::queued:
      return "queued";
    case Status::downloading:
      return "downloading";
    case Status::verifying:
      return "verifying";
    case Status::done:
      return "done";
    case Status::error:
      return "error";
  }
  // Reached only for a value outside the enumerators; it reads as "error".
  return "error";
}

std::string_view to_text(Checksum checksum) {
  switch (checksum) {
    case Checksum::idle:
      return "idle";
    case Checksum::verifying:
      return "verifying";
    case Checksum::verified:
      return "verified";
    case Checksum::mismatch:
      return "mismatch";
  }
  // Likewise, an unknown checksum reads as "idle".
  return "idle";
}

TransferProgress TransferProgress::create(const CopyItem& item, std::uint64_t transferred,
                                          Status status, Checksum checksum) {
  // total is the item's size and message starts empty; callers such as refuse set it afterwards.
  return TransferProgress{item.remote_path, transferred, item.size, status, checksum, std::nullopt};
}

OrderedJson to_json(const TransferProgress& p) {
  OrderedJson j = OrderedJson::object();
  j["remote_path"] = p.remote_path;
  j["transferred"] = p.transferred;
  j["total"] = p.total;
  j["status"] = to_text(p.status);
  j["checksum"] = to_text(p.checksum);
  // An absent message is sent as JSON null, so the key is always present.
  j["message"] = p.message ? OrderedJson(*p.message) : OrderedJson(nullptr);
  return j;
}

void emit_progress(const platform::AppHandle& app, const TransferProgress& progress) {
  // With no emit callback set, the event is skipped.
  if (app.emit) app.emit(kTransferProgressEvent, to_json_text(to_json(progress)));
}

}  // namespace quarlane::engine
