/*
 * Shows one native chooser at a time and answers its request through the stored resolver when the
 * response signal fires. open stores the dialog and resolver in open_ before showing it.
 * on_response moves them out first, converts each chosen path with path_text, and then either
 * resolves with a path, a list or null, or rejects with the first refusal.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"
#include "desktop/file_names.h"
#include "desktop/folder_picker.h"

namespace quarlane::desktop {
namespace {

// The requested folder when it is one, else the home folder.
std::string start_folder(const std::optional<std::string>& requested) {
  std::error_code error;
  // The error_code overload turns a missing or unreadable folder into false instead of an
  // exception.
  if (requested && std::filesystem::is_directory(*requested, error)) return *requested;
  return g_get_home_dir();
}

}  // namespace

void FolderPicker::open(PickerOptions options, commands::Resolver resolver) {
  if (open_) {
    // A second request gets null at once; the dialog already open keeps answering its own request.
    resolver.resolve("null");
    return;
  }
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      options.title.c_str(), parent_,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Select", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_current_folder(chooser, start_folder(options.default_path).c_str());
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog.get());
  gtk_native_dialog_set_modal(native, TRUE);
  // `this` is the signal's data, so the picker must stay alive while a dialog is shown.
  g_signal_connect(native, "response", G_CALLBACK(on_response), this);
  open_.emplace(Open{std::move(dialog), std::move(resolver), options.multiple});
  gtk_native_dialog_show(native);
}

void FolderPicker::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* picker = static_cast<FolderPicker*>(self);
  // The picker is let go before it answers: a request made from the answer opens a new one.
  Open open = std::move(*picker->open_);
  picker->open_.reset();
  Json answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    std::optional<std::string> refused;
    // Stops at the first path that cannot be text, and the whole answer is rejected; no partial
    // list is sent.
    for (GSList* it = names; it != nullptr && !refused; it = it->next) {
      auto text = path_text(static_cast<const char*>(it->data));
      if (text) {
        paths.push_back(std::move(*text));
      } else {
        refused = std::move(text).error();
      }
    }
    g_slist_free_full(names, g_free);
    if (refused) {
      open.resolver.reject(*refused);
      return;
    }
    // With multiple selection the answer is an array, even an empty one; otherwise it is the first
    // path, or null.
    if (open.multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  open.resolver.resolve(to_json_text(answer));
}

}  // namespace quarlane::desktop
