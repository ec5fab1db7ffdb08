// The registry exports on a 64-bit Windows: each build works on the view of
// its own width, as the installer's own registry calls do. The 64-bit DLL
// sees the 64-bit view; the 32-bit DLL, under WOW64, the 32-bit one
// (HKLM\Software\WOW6432Node). Keys under HKLM\Software, where the views
// differ, made in both views with the same name.
#include <gtest/gtest.h>

#include <string>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "support/test_key.h"

using namespace setupaid_test;

namespace {

const bool kIs64 = sizeof(void*) == 8;
// This process's view and the other one.
const REGSAM kOwnView = kIs64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
const REGSAM kOtherView = kIs64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// HKLM\path in `view`, with the string as its default value unless it is null.
LONG Create(const std::string& path, REGSAM view, const char* defaultValue) {
  LONG result = CreateKey(HKEY_LOCAL_MACHINE, path, "", view);
  if (result != ERROR_SUCCESS || !defaultValue) return result;
  setupaid::UniqueKey key;
  result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | view, key.put());
  if (result != ERROR_SUCCESS) return result;
  return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(defaultValue),
                        static_cast<DWORD>(strlen(defaultValue) + 1));
}

bool HasDefault(const std::string& path, REGSAM view) {
  setupaid::UniqueKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) !=
      ERROR_SUCCESS) {
    return false;
  }
  return RegQueryValueExA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string Dacl(const std::string& path, REGSAM view) {
  return KeySecurity(HKEY_LOCAL_MACHINE, path, DACL_SECURITY_INFORMATION, view);
}

class RegistryView : public ::testing::Test {
 protected:
  void SetUp() override {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    // The 32-bit build's run in the win64 prefix, under WOW64, checks it.
    if (!kIs64 && !wow64) GTEST_SKIP() << "a 32-bit Windows has a single registry view";
    root_ = "Software\\setupaid-test.view." + std::to_string(GetCurrentProcessId());
    Remove();
    ASSERT_EQ(Create(root_, kOwnView, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(Create(root_, kOtherView, nullptr), ERROR_SUCCESS);
    // A key under HKLM\Software that is shared between the views would make
    // the test prove nothing.
    ASSERT_EQ(Create(root_ + "\\probe", kOwnView, nullptr), ERROR_SUCCESS);
    setupaid::UniqueKey probe;
    ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (root_ + "\\probe").c_str(), 0,
                            KEY_QUERY_VALUE | kOtherView, probe.put()),
              ERROR_SUCCESS)
        << "the two views are one here";
  }
  void TearDown() override { Remove(); }
  void Remove() {
    if (root_.empty()) return;
    for (REGSAM view : {kOwnView, kOtherView}) {
      setupaid::UniqueKey software;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | view,
                        software.put()) == ERROR_SUCCESS) {
        RegDeleteTreeA(software.get(), root_.substr(strlen("Software\\")).c_str());
      }
    }
  }
  std::string root_;
  setupaid::UniqueModule dll_{LoadSetupaid()};
};

// The same empty default in both views: only this width's goes; a key that
// exists only in the other view is not found.
TEST_F(RegistryView, RegDeleteNameDefaultWorksOnItsOwnView) {
  const auto remove = Export<PFN_RegDeleteNameDefault>(dll_.get(), "RegDeleteNameDefault");
  const auto removeW = Export<PFN_RegDeleteNameDefaultW>(dll_.get(), "RegDeleteNameDefaultW");
  ASSERT_TRUE(remove && removeW);
  int index = 0;
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "RegDeleteNameDefaultW" : "RegDeleteNameDefault");
    const std::string both = root_ + "\\both" + std::to_string(index);
    const std::string otherOnly = root_ + "\\other" + std::to_string(index++);
    ASSERT_EQ(Create(both, kOwnView, ""), ERROR_SUCCESS);
    ASSERT_EQ(Create(both, kOtherView, ""), ERROR_SUCCESS);
    ASSERT_EQ(Create(otherOnly, kOtherView, ""), ERROR_SUCCESS);
    const auto call = [&](const std::string& path) {
      return wide ? removeW(HKEY_LOCAL_MACHINE, WideForm(path).c_str())
                  : remove(HKEY_LOCAL_MACHINE, path.c_str());
    };
    EXPECT_EQ(call(both), ERROR_SUCCESS);
    EXPECT_FALSE(HasDefault(both, kOwnView)) << "its own view's empty default was kept";
    EXPECT_TRUE(HasDefault(both, kOtherView)) << "the other view's default was deleted";
    EXPECT_EQ(call(otherOnly), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(HasDefault(otherOnly, kOtherView));
  }
}

// The source's DACL in this width's view goes to the target in this view;
// the other view's target keeps its own.
TEST_F(RegistryView, UpdateRegSecurityWorksOnItsOwnView) {
  const auto copy = Export<PFN_UpdateRegSecurity>(dll_.get(), "UpdateRegSecurity");
  const auto copyW = Export<PFN_UpdateRegSecurityW>(dll_.get(), "UpdateRegSecurityW");
  ASSERT_TRUE(copy && copyW);
  const char kOwnDacl[] = "D:P(A;;KA;;;WD)";
  const char kOtherDacl[] = "D:P(A;;KR;;;WD)(A;;KA;;;SY)";
  const char kTargetDacl[] = "D:P(A;;KA;;;BA)";
  int index = 0;
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "UpdateRegSecurityW" : "UpdateRegSecurity");
    const std::string n = std::to_string(index++);
    const std::string source = root_ + "\\source" + n, target = root_ + "\\target" + n;
    for (REGSAM view : {kOwnView, kOtherView}) {
      ASSERT_EQ(Create(source, view, nullptr), ERROR_SUCCESS);
      ASSERT_EQ(Create(target, view, nullptr), ERROR_SUCCESS);
      ASSERT_EQ(SetKeyDacl(HKEY_LOCAL_MACHINE, source, view == kOwnView ? kOwnDacl : kOtherDacl,
                           view),
                ERROR_SUCCESS);
      ASSERT_EQ(SetKeyDacl(HKEY_LOCAL_MACHINE, target, kTargetDacl, view), ERROR_SUCCESS);
    }
    const std::string targetBefore = Dacl(target, kOtherView);
    ASSERT_NE(targetBefore, "") << "the other view's target is unreadable";
    const LONG result =
        wide ? copyW(HKEY_LOCAL_MACHINE, WideForm(source).c_str(), WideForm(target).c_str())
             : copy(HKEY_LOCAL_MACHINE, source.c_str(), target.c_str());
    EXPECT_EQ(result, ERROR_SUCCESS);
    EXPECT_NE(Dacl(source, kOwnView), "");
    EXPECT_EQ(Dacl(target, kOwnView), Dacl(source, kOwnView));
    EXPECT_EQ(Dacl(target, kOtherView), targetBefore);
  }
}

}  // namespace
