/*
 * Checks the build-time configuration against what the desktop shell depends on. This covers
 * product identity and version, the main window's size limits and lack of decorations, a single
 * HTTPS updater endpoint, the icons and the generated context with its icon. It also checks that
 * the capability grants its listed shell commands only to the window labelled main and restricts
 * the URL scope. Finally it checks that embedded page files are found by request path and carry
 * the MIME type their extension calls for.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "config/app_identity.h"
#include "desktop/config.h"
#include "desktop/context.h"
#include "desktop/page_assets.h"
#include "platform/app_handle.h"

namespace quarlane::desktop {
namespace {

TEST(Config, TheBuildTurnsTheConfigurationIntoTheApplicationContext) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "Quarlane");
  EXPECT_EQ(config.version, "1.2.2");
  EXPECT_EQ(config.identifier, platform::kAppIdentifier);
  EXPECT_EQ(config::kVersion, "1.2.2");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.url, "index.html");
  EXPECT_EQ(config.window.width, 1100);
  EXPECT_EQ(config.window.height, 720);
  EXPECT_EQ(config.window.min_width, 900);
  EXPECT_EQ(config.window.min_height, 560);
  EXPECT_FALSE(config.window.decorations);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/download/quarlane/latest.json"));
  // Only the length of the updater key text is pinned here, not its content.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
  ASSERT_EQ(config.icons.size(), 5u);
  EXPECT_EQ(config.icons[0], "icons/32x32.png");

  auto context = generated_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_FALSE(context->icon_png.empty());
}

TEST(Config, TheCapabilityGrantsOnlyItsShellCommandsToTheMainWindow) {
  const Capability& capability = app_config().capability;
  for (const char* granted :
       {"plugin:app|version", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|hide", "plugin:window|start_dragging", "plugin:dialog|open",
        "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
        "plugin:event|listen", "plugin:event|unlisten"}) {
    EXPECT_TRUE(is_granted(capability, "main", granted)) << granted;
    EXPECT_FALSE(is_granted(capability, "other", granted)) << granted;
  }
  // Commands outside the granted list are refused even for main, including a non-plugin name such
  // as list_local.
  for (const char* refused : {"plugin:process|exit", "plugin:window|unminimize",
                              "plugin:window|set_size", "plugin:fs|read_file", "list_local"}) {
    EXPECT_FALSE(is_granted(capability, "main", refused)) << refused;
  }
  EXPECT_TRUE(in_url_scope(capability, "https://example.com/x"));
  EXPECT_TRUE(in_url_scope(capability, "mailto:a@b.c"));
  EXPECT_FALSE(in_url_scope(capability, "file:///etc/passwd"));
  EXPECT_FALSE(in_url_scope(capability, "ftp://example.com"));
}

TEST(Config, TheEmbeddedPageIsServedByPathWithItsMimeType) {
  // The root path resolves to /index.html, and a query string is ignored when matching. A path
  // containing .. matches nothing.
  const auto entry = find_page_file("/");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, "/index.html");
  EXPECT_EQ(entry->mime, "text/html");
  EXPECT_FALSE(entry->bytes().empty());
  EXPECT_TRUE(find_page_file("/index.html?demo"));
  EXPECT_FALSE(find_page_file("/no-such-file.js"));
  EXPECT_FALSE(find_page_file("/../index.html"));
  // Every embedded file carries the type a browser needs for its extension.
  const std::map<std::string, std::string> type_by_extension = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".json", "application/json"}, {".map", "application/json"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},         {".txt", "text/plain"},
  };
  // Extensions are lowercased before lookup, so an upper-case extension maps like its lower-case
  // form. Any embedded file whose extension is missing from the table fails the test.
  ASSERT_FALSE(page_files().empty());
  for (const PageFile& file : page_files()) {
    std::string extension = std::filesystem::path(std::string(file.path)).extension().string();
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto expected = type_by_extension.find(extension);
    ASSERT_NE(expected, type_by_extension.end()) << "a file of an unexpected kind: " << file.path;
    EXPECT_EQ(file.mime, expected->second) << file.path;
  }

  const struct {
    const char* path;
    const char* mime;
  } cases[] = {{"/assets/index-3f9a.js", "text/javascript"},
               {"/assets/x.CSS", "text/css"},
               {"/quarlane.svg", "image/svg+xml"},
               {"/a.png", "image/png"},
               {"/font.woff2", "font/woff2"},
               {"/data.bin", "application/octet-stream"},
               {"/noext", "application/octet-stream"}};
  // mime_type_for falls back to application/octet-stream for an unknown extension and for a path
  // without one. x.CSS shows that the match ignores case.
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

}  // namespace
}  // namespace quarlane::desktop
