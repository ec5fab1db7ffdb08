// UpdateRegSecurity: DACL copies between real keys under a private HKCU key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "support/test_key.h"

using namespace setupaid_test;

namespace {

const char kFull[] = "D:P(A;;KA;;;WD)(A;;KR;;;BU)";
const char kAdmins[] = "D:P(A;;KA;;;BA)(A;;KR;;;SY)";
const char kSystem[] = "D:P(A;;KA;;;SY)(A;;KA;;;BA)";
const char kReadOnly[] = "D:P(A;;KR;;;WD)";
const char kOpen[] = "D:P(A;;KA;;;WD)";

// A DACL whose descriptor takes about 25000 bytes.
std::string ManyAces() {
  std::string sddl = "D:P(A;;KA;;;BA)";
  for (int i = 0; i < 700; ++i) sddl += "(A;;KR;;;S-1-5-21-1-2-3-" + std::to_string(1000 + i) + ")";
  return sddl;
}

struct KeyState {
  std::string path;    // relative to the test key
  std::string before;  // DACL to create it with; "" leaves it missing
  std::string after;   // key whose DACL before the call this one must have; "" = missing
};

struct CopyCase {
  const char* name;
  const char* root;  // the call's rootKey, relative to the test key
  const char* source;
  const char* target;
  std::vector<KeyState> keys;
  LONG expected;
};

std::vector<CopyCase> CopyCases() {
  return {
      {"copies between siblings", "", "A", "B", {{"A", kFull, "A"}, {"B", kAdmins, "A"}}, 0},
      {"copies a descriptor over 10000 bytes whole",
       "",
       "A",
       "B",
       {{"A", ManyAces(), "A"}, {"B", kAdmins, "A"}},
       0},
      {"missing source leaves the target",
       "",
       "Missing",
       "B",
       {{"B", kAdmins, "B"}, {"Missing", "", ""}},
       ERROR_FILE_NOT_FOUND},
      {"missing target is not created",
       "",
       "A",
       "Missing",
       {{"A", kFull, "A"}, {"Missing", "", ""}},
       ERROR_FILE_NOT_FOUND},
      {"source with read rights only fails at its open",
       "",
       "A",
       "B",
       {{"A", kReadOnly, "A"}, {"B", kAdmins, "B"}},
       ERROR_ACCESS_DENIED},
      {"target with read rights only is left alone",
       "",
       "A",
       "B",
       {{"A", kFull, "A"}, {"B", kReadOnly, "B"}},
       ERROR_ACCESS_DENIED},
      {"target is named from the root, not from the source",
       "",
       "A",
       "B",
       {{"A", kFull, "A"}, {"A\\B", kSystem, "A\\B"}, {"B", kAdmins, "A"}},
       0},
      {"nested paths on both sides",
       "",
       "A\\X",
       "B\\Y",
       {{"A\\X", kFull, "A\\X"}, {"B\\Y", kAdmins, "A\\X"}, {"B", kSystem, "B"}},
       0},
      {"same key keeps its DACL", "", "A", "A", {{"A", kFull, "A"}}, 0},
      {"null source names the root key",
       "A",
       nullptr,
       "B",
       {{"A", kFull, "A"}, {"A\\B", kAdmins, "A"}},
       0},
      {"null target names the root key",
       "A",
       "B",
       nullptr,
       {{"A", kFull, "A\\B"}, {"A\\B", kAdmins, "A\\B"}},
       0},
  };
}

const SECURITY_INFORMATION kOwnerAndGroup = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

TEST(UpdateRegSecurity, CopiesTheDaclAndReportsFailures) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto update = Export<PFN_UpdateRegSecurity>(dll.get(), "UpdateRegSecurity");
  ASSERT_NE(update, nullptr);

  for (const CopyCase& c : CopyCases()) {
    SCOPED_TRACE(c.name);
    TestKey test(c.name);
    HKEY top = test.get();
    for (const KeyState& k : c.keys) {
      if (!k.before.empty()) {
        ASSERT_EQ(CreateKey(top, k.path, k.before), ERROR_SUCCESS) << k.path;
      }
    }
    std::vector<std::string> daclBefore, ownerBefore;
    for (const KeyState& k : c.keys) {
      daclBefore.push_back(KeySecurity(top, k.path, DACL_SECURITY_INFORMATION));
      ownerBefore.push_back(KeySecurity(top, k.path, kOwnerAndGroup));
      EXPECT_EQ(daclBefore.back().empty(), k.before.empty()) << k.path << ": " << daclBefore.back();
    }
    auto daclBeforeOf = [&](const std::string& path) {
      for (size_t i = 0; i < c.keys.size(); ++i) {
        if (c.keys[i].path == path) return daclBefore[i];
      }
      return std::string("(no such key in the case)");
    };

    setupaid::UniqueKey root;
    ASSERT_EQ(RegOpenKeyExA(top, c.root, 0, KEY_READ, root.put()), ERROR_SUCCESS);
    const long handles = ProcessHandleCount();
    const LONG got = update(root.get(), c.source, c.target);
    const long handlesAfter = ProcessHandleCount();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(handlesAfter, handles) << "a handle was left open";
    EXPECT_TRUE(KeyUsable(root.get())) << "rootKey was closed";

    for (size_t i = 0; i < c.keys.size(); ++i) {
      const KeyState& k = c.keys[i];
      if (k.after.empty()) {
        EXPECT_FALSE(KeyExists(top, k.path)) << k.path;
        continue;
      }
      EXPECT_EQ(KeySecurity(top, k.path, DACL_SECURITY_INFORMATION), daclBeforeOf(k.after))
          << k.path;
      EXPECT_EQ(KeySecurity(top, k.path, kOwnerAndGroup), ownerBefore[i]) << k.path;
    }
    // Full rights again, so that the test key can be removed.
    for (const KeyState& k : c.keys) {
      if (KeyExists(top, k.path) || !k.before.empty()) SetKeyDacl(top, k.path, kOpen);
    }
  }
}

TEST(UpdateRegSecurity, ReportsASecurityReadThatFails) {
  // The performance-data root opens with full access under Wine, but its
  // security cannot be read; the copy must say so rather than answer 0.
  setupaid::UniqueKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_PERFORMANCE_DATA, "", 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
  char descriptor[10000];
  DWORD size = sizeof descriptor;
  const LONG read = RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor, &size);
  if (read == ERROR_SUCCESS) GTEST_SKIP() << "this platform reads its security";

  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto update = Export<PFN_UpdateRegSecurity>(dll.get(), "UpdateRegSecurity");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update(HKEY_PERFORMANCE_DATA, "", ""), read);
}

}  // namespace
