#include "desktop/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quarlane::desktop {
namespace {

std::string refusal(const std::string& shown) {
  return "Cannot use \u201c" + shown +
         "\u201d: its path cannot be represented as UTF-8 text. Rename the folder or choose "
         "another one.";
}

TEST(PathText, answers_a_picked_path_as_its_own_bytes_or_refuses_it) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string native;
    const char* charset;
    std::string answer;  // the text, or the refusal
    bool ok;
  } cases[] = {
      {"/home/ann/Photos", "UTF-8", "/home/ann/Photos", true},
      {"/home/ann/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "UTF-8",
       "/home/ann/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"/home/ann/x", "utf8", "/home/ann/x", true},
      // Not UTF-8 at all: a repaired text would name another folder.
      {"/home/ann/caf\xE9", "UTF-8", refusal("/home/ann/caf" + fffd), false},
      {"/home/ann/\xC0\xAF", "UTF-8", refusal("/home/ann/" + fffd + fffd), false},
      {"/home/ann/\xED\xA0\x80", "UTF-8", refusal("/home/ann/" + fffd + fffd + fffd), false},
      {"/home/ann/\xF4\x90\x80\x80", "UTF-8", refusal("/home/ann/" + fffd + fffd + fffd + fffd),
       false},
      // A legacy file-name encoding: ASCII is the same text; a converted name has other
      // bytes than the folder on disk.
      {"/home/ann/Photos", "ISO-8859-1", "/home/ann/Photos", true},
      {"/home/ann/caf\xE9", "ISO-8859-1", refusal("/home/ann/caf\xC3\xA9"), false},
      {"/home/ann/caf\xC3\xA9", "ISO-8859-1", refusal("/home/ann/caf\xC3\x83\xC2\xA9"), false},
      {"/home/ann/caf\xE9", "NO-SUCH-ENCODING", refusal("/home/ann/caf" + fffd), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native + " in " + c.charset);
    const auto text = path_text(c.native, c.charset);
    ASSERT_EQ(static_cast<bool>(text), c.ok);
    EXPECT_EQ(c.ok ? *text : text.error(), c.answer);
  }
}

TEST(PathText, uses_utf8_when_no_file_name_encoding_is_set) {
  // GLib reads the file-name encoding once per thread: ask on a fresh one.
  unsetenv("G_FILENAME_ENCODING");
  unsetenv("G_BROKEN_FILENAMES");
  bool good = false, bad = true;
  std::thread([&] {
    good = static_cast<bool>(path_text("/tmp/caf\xC3\xA9"));
    bad = static_cast<bool>(path_text("/tmp/caf\xE9"));
  }).join();
  EXPECT_TRUE(good);
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace quarlane::desktop
