// Which journal folders a caller uses, moves aside or refuses, from the
// facts of the folder: the decision that Wine, whose processes are all
// elevated, can show for a guarded caller only.
#include <gtest/gtest.h>

#include "journal/journal_rule.h"

namespace {

using setupaid::JournalLevelFacts;
using setupaid::LevelVerdict;
using setupaid::Trustee;

struct LevelCase {
  const char* name;
  JournalLevelFacts facts;
  LevelVerdict guarded;   // elevated, or LocalSystem
  LevelVerdict standard;  // an impersonated standard user
};

constexpr JournalLevelFacts Level(bool folder, bool inParent, Trustee owner, bool othersMayChange) {
  return JournalLevelFacts{folder, inParent, owner, othersMayChange};
}

TEST(JournalRule, LevelsAreUsedMovedAsideOrRefused) {
  const LevelCase cases[] = {
      {"made by SYSTEM", Level(true, true, Trustee::kSystem, false), LevelVerdict::kUse,
       LevelVerdict::kUse},
      {"made by the Administrators", Level(true, true, Trustee::kAdministrators, false),
       LevelVerdict::kUse, LevelVerdict::kUse},
      {"made by the caller", Level(true, true, Trustee::kCaller, false), LevelVerdict::kUse,
       LevelVerdict::kRefuse},
      {"made by a standard user", Level(true, true, Trustee::kOther, false),
       LevelVerdict::kMoveAside, LevelVerdict::kRefuse},
      {"made by TrustedInstaller", Level(true, true, Trustee::kTrustedInstaller, false),
       LevelVerdict::kMoveAside, LevelVerdict::kRefuse},
      {"others may add to it", Level(true, true, Trustee::kSystem, true), LevelVerdict::kMoveAside,
       LevelVerdict::kRefuse},
      {"a link to a folder", Level(true, false, Trustee::kSystem, false), LevelVerdict::kMoveAside,
       LevelVerdict::kRefuse},
      {"a file, or a reparse point", Level(false, true, Trustee::kSystem, false),
       LevelVerdict::kMoveAside, LevelVerdict::kRefuse},
  };
  for (const LevelCase& c : cases) {
    EXPECT_EQ(setupaid::JudgeJournalLevel(c.facts, true), c.guarded) << c.name << ", guarded";
    EXPECT_EQ(setupaid::JudgeJournalLevel(c.facts, false), c.standard) << c.name << ", standard";
  }
}

TEST(JournalRule, RecordsOfTheSameOwnersAreRead) {
  EXPECT_TRUE(setupaid::MayOwnJournal(Trustee::kSystem, false));
  EXPECT_TRUE(setupaid::MayOwnJournal(Trustee::kAdministrators, true));
  EXPECT_TRUE(setupaid::MayOwnJournal(Trustee::kCaller, true));
  EXPECT_FALSE(setupaid::MayOwnJournal(Trustee::kCaller, false));
  EXPECT_FALSE(setupaid::MayOwnJournal(Trustee::kOther, true));
}

// A folder that the caller names for its journal may be the caller's own,
// elevated or not; one that fails is refused with its reason.
TEST(JournalRule, ACallersOwnFolderIsUsedOrRefusedWithItsReason) {
  using setupaid::NamedFolderVerdict;
  const struct {
    const char* name;
    JournalLevelFacts facts;
    NamedFolderVerdict verdict;
  } cases[] = {
      {"the caller's", Level(true, true, Trustee::kCaller, false), NamedFolderVerdict::kUse},
      {"SYSTEM's", Level(true, true, Trustee::kSystem, false), NamedFolderVerdict::kUse},
      {"the Administrators'", Level(true, true, Trustee::kAdministrators, false),
       NamedFolderVerdict::kUse},
      {"a standard user's", Level(true, true, Trustee::kOther, false),
       NamedFolderVerdict::kOtherOwner},
      {"others may add to it", Level(true, true, Trustee::kCaller, true),
       NamedFolderVerdict::kOthersMayChange},
      {"a link to a folder", Level(true, false, Trustee::kCaller, false),
       NamedFolderVerdict::kLink},
      {"a reparse point", Level(false, true, Trustee::kCaller, false), NamedFolderVerdict::kLink},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setupaid::JudgeNamedJournalFolder(c.facts), c.verdict) << c.name;
  }
  EXPECT_TRUE(setupaid::MayOwnNamedJournal(Trustee::kCaller));
  EXPECT_FALSE(setupaid::MayOwnNamedJournal(Trustee::kOther));
}

}  // namespace
