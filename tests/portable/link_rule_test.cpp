// The link rule on plain facts: which callers are guarded, which links they
// follow, which leftovers they remove.
#include <gtest/gtest.h>

#include "guard/link_rule.h"

namespace {

using setupaid::FolderFacts;
using setupaid::LeftoverFacts;
using setupaid::TokenFacts;
using setupaid::Trustee;

TEST(LinkRule, GuardsElevatedAndSystemCallersOnly) {
  struct Case {
    const char* name;
    TokenFacts token;
    bool guarded;
  };
  const Case kCases[] = {
      {"LocalSystem", {true, false, false, false}, true},
      {"elevated administrator", {false, true, false, true}, true},
      // Wine reports every token elevated; its Administrators decide.
      {"administrator, elevation not reported", {false, true, false, false}, true},
      {"filtered administrator (UAC)", {false, false, true, false}, false},
      {"restricted: Administrators deny-only", {false, false, true, true}, false},
      {"elevated without Administrators (a backup operator)", {false, false, false, true}, true},
      {"standard user", {false, false, false, false}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(setupaid::IsGuardedCaller(c.token), c.guarded) << c.name;
  }
}

TEST(LinkRule, GuardedCallersFollowOnlyLinksInTrustedFolders) {
  struct Case {
    const char* name;
    FolderFacts folder;
    bool guarded;
    bool follows;
  };
  const Case kCases[] = {
      {"the caller's own folder", {Trustee::kCaller, false}, true, true},
      {"an administrators' folder", {Trustee::kAdministrators, false}, true, true},
      {"SYSTEM's folder", {Trustee::kSystem, false}, true, true},
      {"TrustedInstaller's folder", {Trustee::kTrustedInstaller, false}, true, true},
      {"a user's folder", {Trustee::kOther, false}, true, false},
      {"an administrators' folder others may write", {Trustee::kAdministrators, true}, true, false},
      {"a user's folder, caller not guarded", {Trustee::kOther, true}, false, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(setupaid::MayFollow(c.guarded, c.folder), c.follows) << c.name;
  }
}

TEST(LinkRule, LeftoversRemovedOnlyWhenPlainOwnAndInTheFolder) {
  struct Case {
    const char* name;
    LeftoverFacts file;
    bool guarded;
    bool removed;
  };
  const Case kCases[] = {
      {"the caller's plain file", {true, 1, Trustee::kCaller, true}, false, true},
      {"an administrators' file, caller guarded",
       {true, 1, Trustee::kAdministrators, true},
       true,
       true},
      {"SYSTEM's file, caller guarded", {true, 1, Trustee::kSystem, true}, true, true},
      {"an administrators' file, caller not guarded",
       {true, 1, Trustee::kAdministrators, true},
       false,
       false},
      {"another user's file", {true, 1, Trustee::kOther, true}, true, false},
      {"TrustedInstaller's file", {true, 1, Trustee::kTrustedInstaller, true}, true, false},
      {"a hard link", {true, 2, Trustee::kCaller, true}, true, false},
      {"a link or folder", {false, 1, Trustee::kCaller, true}, true, false},
      {"a file a link leads to", {true, 1, Trustee::kCaller, false}, true, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(setupaid::MayRemoveLeftover(c.guarded, c.file), c.removed) << c.name;
  }
}

}  // namespace
