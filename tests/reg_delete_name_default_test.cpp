// RegDeleteNameDefault: default values of real keys under a private HKCU key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "support/test_key.h"

using namespace setupaid_test;

namespace {

// ReadValue hands back data with its stored terminator, so an empty string value reads as one zero
// byte and cannot be mistaken for this marker.
const char kMissing[] = "<no value>";

// The bytes of a value of root\subkey, or kMissing.
std::string ReadValue(HKEY root, const std::string& subkey, const char* name) {
  setupaid::UniqueKey key;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    // Kept apart from kMissing, so a case that expects a deleted value fails if the whole key has
    // gone.
    return "<no key>";
  }
  DWORD size = 0;
  // With no data buffer the query only reports the byte count, which sizes the string for the
  // second query.
  if (RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return kMissing;
  }
  std::string data(size, '\0');
  RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]), &size);
  data.resize(size);
  return data;
}

// Opens an existing key and never creates one. The stored size includes the terminator: "" takes 1
// byte and "kept" takes 5. A null name sets the default value.
LONG SetString(HKEY root, const std::string& subkey, const char* name, const std::string& text) {
  setupaid::UniqueKey key;
  LONG result = RegOpenKeyExA(root, subkey.c_str(), 0, KEY_SET_VALUE, key.put());
  if (result != ERROR_SUCCESS) return result;
  return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

struct DefaultCase {
  const char* name;
  const char* root;          // the call's rootKey, relative to the test key
  const char* subkey;        // relative to root; the examined key is always K
  const char* defaultValue;  // K's default value, or nullptr for none
  const char* dacl;          // K's DACL, or "" for the default one
  LONG expected;
  // True if the default value must be gone after the call; otherwise its bytes must be the same as
  // before.
  bool deleted;
};

// These strings must stay above kCases, which stores their c_str() pointers: objects in one source
// file are initialized from top to bottom.
const std::string kFits(4095, 'f');
const std::string kLong(5000, 'L');

const DefaultCase kCases[] = {
    {"empty default is deleted", "", "K", "", "", 0, true},
    {"one character is kept", "", "K", "a", "", 0, false},
    {"4095 characters are kept", "", "K", kFits.c_str(), "", 0, false},
    {"5000 characters are kept", "", "K", kLong.c_str(), "", 0, false},
    {"no default value is no failure", "", "K", nullptr, "", 0, false},
    {"missing subkey", "", "K\\Missing", "", "", ERROR_FILE_NOT_FOUND, false},
    {"empty subkey works on the root key", "K", "", "", "", 0, true},
    {"null subkey works on the root key", "K", nullptr, "", "", 0, true},
    {"key with read rights only", "", "K", "", "D:P(A;;KR;;;WD)", ERROR_ACCESS_DENIED, false},
};

TEST(RegDeleteNameDefault, DeletesOnlyAnEmptyDefaultValue) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  // By ordinal here; the frame test shows it is the export of that name.
  auto deleteDefault =
      reinterpret_cast<PFN_RegDeleteNameDefault>(GetProcAddress(dll.get(), MAKEINTRESOURCEA(13)));
  ASSERT_NE(deleteDefault, nullptr);

  for (const DefaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestKey test(c.name);
    HKEY top = test.get();
    // SetString needs both K and K\Child to exist from here on.
    ASSERT_EQ(CreateKey(top, "K\\Child"), ERROR_SUCCESS);
    if (c.defaultValue) {
      ASSERT_EQ(SetString(top, "K", nullptr, c.defaultValue), ERROR_SUCCESS);
    }
    // An empty value with a name, to catch a deletion that goes by emptiness alone and not by the
    // default name.
    ASSERT_EQ(SetString(top, "K", "Empty", ""), ERROR_SUCCESS);
    ASSERT_EQ(SetString(top, "K", "Text", "kept"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(top, "K\\Child", nullptr, ""), ERROR_SUCCESS);
    // The DACL comes after the values are written, since one that grants only read would refuse
    // SetString its KEY_SET_VALUE.
    if (*c.dacl) {
      ASSERT_EQ(SetKeyDacl(top, "K", c.dacl), ERROR_SUCCESS);
    }
    const std::string before = ReadValue(top, "K", nullptr);

    setupaid::UniqueKey root;
    // An empty c.root opens the test key itself. The handle has read rights only, so in the rows
    // with an empty or null subkey the deletion cannot go through it.
    ASSERT_EQ(RegOpenKeyExA(top, c.root, 0, KEY_READ, root.put()), ERROR_SUCCESS);
    // Both counts are taken right beside the call, so handles used by the checks don't enter the
    // comparison.
    const long handles = ProcessHandleCount();
    const LONG got = deleteDefault(root.get(), c.subkey);
    const long handlesAfter = ProcessHandleCount();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(handlesAfter, handles) << "a handle was left open";
    EXPECT_TRUE(KeyUsable(root.get())) << "rootKey was closed";

    const std::string after = ReadValue(top, "K", nullptr);
    if (c.deleted) {
      EXPECT_EQ(after, kMissing);
    } else {
      EXPECT_EQ(after.size(), before.size());
      // Compared through EXPECT_TRUE so that a failure doesn't print thousands of characters.
      EXPECT_TRUE(after == before) << "default value changed";
    }
    EXPECT_EQ(ReadValue(top, "K", "Empty"), std::string(1, '\0'));
    EXPECT_EQ(ReadValue(top, "K", "Text"), std::string("kept", 5));
    EXPECT_EQ(ReadValue(top, "K\\Child", nullptr), std::string(1, '\0')) << "subkey touched";
    // Opening the missing subkey must not create it.
    EXPECT_FALSE(KeyExists(top, "K\\Missing"));
    // Gives everyone full access to K again, because the read-only DACL grants no right to delete
    // the key.
    if (*c.dacl) SetKeyDacl(top, "K", "D:P(A;;KA;;;WD)");
  }
}

}  // namespace
