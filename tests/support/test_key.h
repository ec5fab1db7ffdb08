// A private registry key for one test, and reads of registry key security.
#ifndef SETUPAID_TEST_KEY_H
#define SETUPAID_TEST_KEY_H

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace setupaid_test {

// HKCU\Software\setupaid-test.<suite>.<test>.<tag>.<pid>, created empty and
// deleted with everything under it at the end.
class TestKey {
 public:
  explicit TestKey(const std::string& tag = "") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = "Software\\setupaid-test." + std::string(info->test_suite_name()) + "." + info->name() +
            "." + tag + "." + std::to_string(GetCurrentProcessId());
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr);
    EXPECT_EQ(result, ERROR_SUCCESS) << path_;
  }
  ~TestKey() {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  HKEY get() const { return key_; }
  const std::string& path() const { return path_; }  // relative to HKCU

 private:
  std::string path_;
  HKEY key_ = nullptr;
};

// True when root\subkey exists.
inline bool KeyExists(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// True when the handle still names an open key.
inline bool KeyUsable(HKEY key) {
  return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The parts `what` of root\subkey's security as SDDL, or "" when unreadable.
// `view` (KEY_WOW64_32KEY or KEY_WOW64_64KEY) names a registry view other
// than the process's own, here and below.
inline std::string KeySecurity(HKEY root, const std::string& subkey, SECURITY_INFORMATION what,
                               REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, READ_CONTROL | view, &key) != ERROR_SUCCESS) return "";
  DWORD size = 0;
  RegGetKeySecurity(key, what, nullptr, &size);
  std::string descriptor(size, '\0');
  LONG result = RegGetKeySecurity(key, what, &descriptor[0], &size);
  RegCloseKey(key);
  char* text = nullptr;
  if (result != ERROR_SUCCESS || !ConvertSecurityDescriptorToStringSecurityDescriptorA(
                                     &descriptor[0], SDDL_REVISION_1, what, &text, nullptr)) {
    return "";
  }
  std::string sddl = text;
  LocalFree(text);
  return sddl;
}

// Sets root\subkey's DACL from SDDL; its owner may always do so.
inline LONG SetKeyDacl(HKEY root, const std::string& subkey, const std::string& sddl,
                       REGSAM view = 0) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return static_cast<LONG>(GetLastError());
  }
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(root, subkey.c_str(), 0, WRITE_DAC | view, &key);
  if (result == ERROR_SUCCESS) {
    result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    RegCloseKey(key);
  }
  LocalFree(descriptor);
  return result;
}

// Creates root\subkey (and the keys above it) with the DACL given in SDDL, or
// with the default DACL when `sddl` is empty.
inline LONG CreateKey(HKEY root, const std::string& subkey, const std::string& sddl = "",
                      REGSAM view = 0) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  RegCloseKey(key);
  return sddl.empty() ? ERROR_SUCCESS : SetKeyDacl(root, subkey, sddl, view);
}

}  // namespace setupaid_test

#endif  // SETUPAID_TEST_KEY_H
