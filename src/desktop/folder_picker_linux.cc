#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"
#include "desktop/file_names.h"
#include "desktop/folder_picker.h"
#include "desktop/gobject_ptr.h"

namespace quarlane::desktop {
namespace {

struct Request {
  GObjectPtr<GtkFileChooserNative> dialog;
  lib::Resolver resolver;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  Json answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    std::optional<std::string> refused;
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
      request->resolver.reject(*refused);
      return;
    }
    if (request->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  request->resolver.resolve(to_json_text(answer));
}

// The requested folder when it is one, else the home folder.
std::string start_folder(const std::optional<std::string>& requested) {
  std::error_code error;
  if (requested && std::filesystem::is_directory(*requested, error)) return *requested;
  return g_get_home_dir();
}

}  // namespace

void open_picker(GtkWindow* parent, PickerOptions options, lib::Resolver resolver) {
  auto request = std::make_unique<Request>();
  request->dialog.reset(gtk_file_chooser_native_new(
      options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Select", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(request->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_current_folder(chooser, start_folder(options.default_path).c_str());
  request->resolver = std::move(resolver);
  request->multiple = options.multiple;
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(request->dialog.get());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace quarlane::desktop
