/*
 * Feeds copy items to decode in their object form and their positional array form, and checks the
 * replace flag each one yields. A flag that is left out or null reads as false, a boolean reads as
 * itself, and any other value makes decode fail. Every decoded item must also keep its archive
 * flag of true.
 */
#include "engine/copy_request.h"

#include <gtest/gtest.h>

namespace quarlane::engine {
namespace {

TEST(CopyRequest, AnItemReplacesWhatIsAtItsDestinationOnlyWhereItSaysSo) {
  struct Case {
    std::string what;
    Json value;
    std::optional<bool> replace;  // none: the item is refused
  };
  const Json object = {
      {"remote_path", "/a"}, {"size", 1}, {"dest_path", "/d/a"}, {"archive", true}};
  auto with = [&](Json value) {
    Json out = object;
    out["replace"] = std::move(value);
    return out;
  };
  // In the array form the seventh element is replace, so the six-element array leaves it out.
  const std::vector<Case> cases = {
      {"left out", object, false},
      {"null", with(nullptr), false},
      {"true", with(true), true},
      {"false", with(false), false},
      {"not a boolean", with("yes"), std::nullopt},
      {"the array form without it", Json::array({"/a", nullptr, 1, nullptr, "/d/a", true}), false},
      {"the array form with it", Json::array({"/a", nullptr, 1, nullptr, "/d/a", true, true}),
       true},
  };
  for (const auto& c : cases) {
    CopyItem item;
    DecodeError error;
    const bool read = decode(c.value, item, error);
    EXPECT_EQ(read, c.replace.has_value()) << c.what << ": " << error.message;
    if (read && c.replace) {
      EXPECT_EQ(item.replace, *c.replace) << c.what;
      EXPECT_TRUE(item.archive) << c.what;
    }
  }
}

}  // namespace
}  // namespace quarlane::engine
