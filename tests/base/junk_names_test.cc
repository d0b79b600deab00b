/*
 * Checks is_junk_name against hand-picked names, and against every entry of JUNK_NAMES in the case
 * the table spells it.
 */
#include "base/junk_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlane {
namespace {

struct Case {
  std::string name;
  bool junk;
};

TEST(JunkNames, JudgesNamesByPrefixSuffixAndWholeName) {
  // The prefixes "._" and ".~lock." must match in their exact case, while table names and the
  // .lock and .lck endings match in any case; a table name with anything after it, even one space,
  // is not junk.
  const Case cases[] = {
      {"", false},
      {"._", true},
      {"._photo.jpg", true},
      {".~lock.report.odt#", true},
      {".~LOCK.report.odt", false},
      {"~$budget.xlsx", true},
      {"data.LOCK", true},
      {"x.Lck", true},
      {".lock", true},
      {"lock", false},
      {"data.locks", false},
      {"THUMBS.DB", true},
      {"desktop.INI", true},
      {"$recycle.bin", true},
      {"Thumbs.db.bak", false},
      {"Thumbs.db ", false},
      {"__MACOSX", true},
      {"System Volume Information", true},
      {".ds_store", true},
      {"photo.jpg", false},
      {"\xC3\x84hnlich.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_junk_name(c.name), c.junk) << "name: \"" << c.name << "\"";
  }
}

TEST(JunkNames, EveryTableNameIsJunkInItsOwnCase) {
  for (std::string_view name : JUNK_NAMES) EXPECT_TRUE(is_junk_name(name)) << name;
}

}  // namespace
}  // namespace quarlane
