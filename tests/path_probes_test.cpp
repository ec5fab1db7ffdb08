// direxist and fileexist on a tree of real files and directories.
#include <gtest/gtest.h>

#include <string>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

struct Entry {
  const char* name;
  bool directory;
  DWORD attributes;
};

// A parent stands before its children, as CreateDirectoryA makes one level at a time. Attributes 0
// leaves an entry as it was created.
const Entry kTree[] = {
    {"plain.txt", false, FILE_ATTRIBUTE_NORMAL},
    {"readonly.txt", false, FILE_ATTRIBUTE_READONLY},
    {"archive.txt", false, FILE_ATTRIBUTE_ARCHIVE},
    {"hidden.txt", false, FILE_ATTRIBUTE_HIDDEN},
    {"system.txt", false, FILE_ATTRIBUTE_SYSTEM},
    {"hidsys.txt", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    {"dir", true, 0},
    {"hiddendir", true, FILE_ATTRIBUTE_HIDDEN},
    {"sysdir", true, FILE_ATTRIBUTE_SYSTEM},
    {"onlysubs", true, 0},
    {"onlysubs\\one", true, 0},
    {"onlysubs\\two", true, 0},
};

void MakeTree(const ScratchDir& root) {
  for (const Entry& e : kTree) {
    const std::string path = root / e.name;
    if (e.directory) {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path << " " << GetLastError();
    } else {
      // The attributes are set after the write, since a read-only file could not be opened for
      // writing.
      ASSERT_TRUE(WriteFileBytes(path, "x")) << path;
    }
    if (e.attributes) {
      ASSERT_TRUE(SetFileAttributesA(path.c_str(), e.attributes)) << path << " " << GetLastError();
    }
  }
}

struct ProbeCase {
  const char* path;  // below the tree's root, or empty for the empty string
  int direxist;
  int fileexist;
};

// direxist answers 1 for files too, and 0 for each wildcard. fileexist passes over plain
// directories and entries that are system but not hidden: "s*.txt" finds only system.txt and gives
// 0, while "*dir" finds dir, sysdir and hiddendir and gives 1 for the hidden one.
const ProbeCase kProbeCases[] = {
    {"plain.txt", 1, 1},
    {"readonly.txt", 1, 1},
    {"archive.txt", 1, 1},
    {"hidden.txt", 1, 1},
    {"system.txt", 1, 0},
    {"hidsys.txt", 1, 1},
    {"dir", 1, 0},
    {"hiddendir", 1, 1},
    {"sysdir", 1, 0},
    {"pl*.txt", 0, 1},
    {"plai?.txt", 0, 1},
    {"s*.txt", 0, 0},
    {"h*.txt", 0, 1},
    {"*dir", 0, 1},
    {"?ysdir", 0, 0},
    {"*.*", 0, 1},
    {"onlysubs\\*.*", 0, 0},
    {"missing.txt", 0, 0},
    {"missing\\*.*", 0, 0},
    {"missing\\plain.txt", 0, 0},
    {"", 0, 0},
};

// dll must stay the first member: members are initialised in the order they are declared, and both
// lookups read dll.get().
struct Probes {
  setupaid::UniqueModule dll{LoadSetupaid()};
  PFN_direxist direxist = Export<PFN_direxist>(dll.get(), "direxist");
  PFN_fileexist fileexist = Export<PFN_fileexist>(dll.get(), "fileexist");
};

TEST(PathProbes, Tree) {
  Probes probes;
  ASSERT_NE(probes.direxist, nullptr);
  ASSERT_NE(probes.fileexist, nullptr);
  ScratchDir root;
  MakeTree(root);
  for (const ProbeCase& c : kProbeCases) {
    // An empty table path is passed as "" itself, not joined to the root.
    const std::string path = *c.path ? root / c.path : "";
    EXPECT_EQ(probes.direxist(path.c_str()), c.direxist) << "direxist " << path;
    EXPECT_EQ(probes.fileexist(path.c_str()), c.fileexist) << "fileexist " << path;
  }
  EXPECT_EQ(probes.direxist(nullptr), 0);
  EXPECT_EQ(probes.fileexist(nullptr), 0);
}

// Looks the exports up by number instead of name. The directory "dir" gives 1 from one and 0 from
// the other, so swapped ordinals would fail here.
TEST(PathProbes, ByOrdinal) {
  Probes probes;
  auto direxist = Export<PFN_direxist>(probes.dll.get(), MAKEINTRESOURCEA(4));
  auto fileexist = Export<PFN_fileexist>(probes.dll.get(), MAKEINTRESOURCEA(5));
  ASSERT_NE(direxist, nullptr);
  ASSERT_NE(fileexist, nullptr);
  ScratchDir root;
  MakeTree(root);
  EXPECT_EQ(direxist((root / "dir").c_str()), 1);
  EXPECT_EQ(fileexist((root / "dir").c_str()), 0);
  EXPECT_EQ(fileexist((root / "plain.txt").c_str()), 1);
}

TEST(PathProbes, DirectoryOfSubdirectoriesCountsOnceItHoldsAFile) {
  Probes probes;
  ASSERT_NE(probes.fileexist, nullptr);
  ScratchDir root;
  MakeTree(root);
  const std::string pattern = root / "onlysubs\\*.*";
  const std::string file = root / "onlysubs\\file";
  const struct {
    const char* name;
    DWORD attributes;  // 0: no file
    int expected;
  } steps[] = {
      {"only subdirectories", 0, 0},
      {"a plain file", FILE_ATTRIBUTE_NORMAL, 1},
      {"a system file", FILE_ATTRIBUTE_SYSTEM, 0},
      {"a hidden file", FILE_ATTRIBUTE_HIDDEN, 1},
  };
  for (const auto& step : steps) {
    // Each step starts without the file of the step before, so its answer depends on its own
    // attributes alone.
    RemoveTree(file);
    if (step.attributes) {
      ASSERT_TRUE(WriteFileBytes(file, "x"));
      ASSERT_TRUE(SetFileAttributesA(file.c_str(), step.attributes));
    }
    EXPECT_EQ(probes.fileexist(pattern.c_str()), step.expected) << step.name;
  }
}

TEST(PathProbes, NoSearchLeftOpen) {
  Probes probes;
  ASSERT_NE(probes.fileexist, nullptr);
  ScratchDir root;
  MakeTree(root);
  // A match ends the walk early; a miss walks to the end; a missing
  // directory starts no search.
  const std::string patterns[] = {root / "*.*", root / "onlysubs\\*.*", root / "missing\\*"};
  // One call is made before the count, so that handles opened once on first use are not taken for
  // a leak.
  probes.fileexist(patterns[0].c_str());
  const long before = ProcessHandleCount();
  ASSERT_GT(before, 0);
  // The three patterns take turns, about 3333 calls each, so even one handle left open per call on
  // a single path would raise the count by thousands.
  for (int i = 0; i < 10000; ++i) probes.fileexist(patterns[i % 3].c_str());
  EXPECT_EQ(ProcessHandleCount(), before);
}

}  // namespace
