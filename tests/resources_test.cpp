// The message texts and icons, as the host loads them from the real DLL.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "support/setupaid_test.h"
#include "tools/pe_image.h"

using namespace setupaid_test;

namespace {

// One string the DLL must hold: its numeric id and the exact text, without a stored terminator.
struct Text {
  UINT id;
  const char* text;
};

// This list has to be complete, since DirectoryHoldsExactlyTheTextsAndIcons fails on a stored text
// that has no row here. A new text needs a row, and its block must also be in kStringBlocks. Ids
// must not repeat.
const Text kTexts[] = {
    {2, "could not be found"},
    {3, "Typical"},
    {5, "Custom"},
    {6, "There is not enough space available on %s"},
    {7, "Please free up some space or change the target location to a different disk."},
    {8, "Could not locate %s file..."},
    {9, "Unable to create a directory under %s. Please check write access to this directory."},
    {11, "General file transfer error.  Please check your target location and try again."},
    {12, "Error number: %s"},
    {13, "Related file: %s"},
    {14, "Copying program files..."},
    {15, "Please wait..."},
    {16, "Creating program folder and icons..."},
    {84, "Destination install path for %s:"},
    {87, "Error: Default Path and/or Path Dependency key is not set in %s"},
    {89, "Error: Missing string deliminator in Path Dependency key in %s"},
    {92, "1"},
    {93, "Error: %s already being referenced.  This will cause an infinite loop."},
    {94, "Invalid Path"},
    {96, "Error: %s is not a valid component name"},
    {106, "GENPREFS"},
    {115, "Setup type:"},
    {116, "Target directory:"},
    {117, "Program folder:"},
    {118, "Insufficient space on:"},
    {119, "for the selected components:"},
    {120, "Space required:"},
    {121, "Space available:"},
    {122, "Profile directory:"},
    {124, "Insufficient space on %s.  Aborting setup."},
    {125, "KB"},
    {128, "No Sub-Components"},
    {130, "Component(s) to be installed:"},
    {131, "No components were selected to be installed.  At least one component must be selected."},
    {141, "Error: %s is missing a Path Dependency key."},
    {142, "Invalid destination directory path: %sPlease try again."},
    {143, "Destination drive does not exist: %sPlease enter an existing drive."},
    {144, "Invalid folder name.  Please try again."},
    {146,
     "There is not enough space available on %s.  Click Yes to ignore this warning or No to go "
     "back and choose another destination."},
    {147, "Error: Deinstall File Path key is missing or not set properly in Setup.ini."},
    {148, "Error: could not load %s"},
    {150,
     "Could not create the destination directory path: %sIt could be invalid, incomplete, or write "
     "protected.  Please type a full path with drive letter; for example 'C:\\APPS'."},
    {152, "Initializing setup..."},
    {160, "Verifying available space..."},
    {161, "Continuing checking for available space..."},
    {168, "Updating registry.  This will take several minutes, please wait..."},
    {186, "Error: Deinstall path not found..."},
    {189, "Deinstall path in %s is invalid: %s"},
    {191, "Building deinstall log file list..."},
    {223, "Creating icons..."},
    {224, "The directory:"},
    {225, "does not exist.  Do you want the directory to be created?"},
    {231, "Updating Halvoran version registry..."},
    {258, "Folder name is too long.  Please try again."},
    {259, "Updating Windows registry (this might take several minutes)..."},
    {262, "Destination path length too long for: %sPlease try again."},
    {268, "%s Drive"},
    {269, "Default"},
    {270, "Please wait, configuring %s..."},
    {283, "You cannot install into the %s directory.  Please choose a different directory."},
};

// Ids with no text, of two kinds: some, such as 1 and 17, are gaps in a stored block, and others,
// such as 32 and 300, fall in blocks that aren't stored.
const UINT kEmptyIds[] = {0, 1, 4, 10, 17, 32, 79, 200, 207, 255, 288, 300};
// Windows stores strings in blocks of 16, and id belongs to block id / 16 + 1. So 84 is in block 6
// and 283 in block 18. Block 13 would hold 192 to 207, where the table has no text, so it is not
// listed.
const WORD kStringBlocks[] = {1, 2, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 18};
const BYTE kPalette[16][3] = {
    // red, green, blue
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// Converts char by char, which is right for ASCII only. The texts in kTexts keep to that.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class Resources : public ::testing::Test {
 protected:
  // dll_ is loaded when the fixture is constructed. A fatal failure here keeps the test body from
  // running with a null module.
  void SetUp() override { ASSERT_TRUE(dll_) << "setupaid.dll did not load"; }
  setupaid::UniqueModule dll_{LoadSetupaid()};
};

TEST_F(Resources, EveryIdLoadsExactlyItsText) {
  for (const Text& t : kTexts) {
    char narrow[512];
    // The filler makes the terminator check below meaningful: a zero byte after the text must have
    // been written by LoadStringA.
    memset(narrow, 'x', sizeof narrow);
    const int n = LoadStringA(dll_.get(), t.id, narrow, sizeof narrow);
    EXPECT_EQ(std::string(narrow, n > 0 ? n : 0), t.text) << "LoadStringA " << t.id;
    EXPECT_EQ(narrow[n > 0 ? n : 0], '\0') << "LoadStringA " << t.id;

    wchar_t wide[512];
    // The wide call takes its size in characters, the narrow one in bytes.
    const int w = LoadStringW(dll_.get(), t.id, wide, 512);
    EXPECT_TRUE(std::wstring(wide, w > 0 ? w : 0) == Widen(t.text)) << "LoadStringW " << t.id;

    // With no buffer, LoadStringW points into the resource itself: the stored
    // text has exactly the text's length.
    const wchar_t* stored = nullptr;
    // A size of 0 makes LoadStringW store a pointer through the buffer argument and return the
    // length. That text need not end in a zero, so only the length is used. For id 92 it must be
    // 1; a terminator stored with the text would make it 2.
    const int length = LoadStringW(dll_.get(), t.id, reinterpret_cast<wchar_t*>(&stored), 0);
    EXPECT_EQ(length, static_cast<int>(strlen(t.text))) << "stored length of " << t.id;
  }
}

TEST_F(Resources, EmptyAndAbsentIdsLoadNothing) {
  for (UINT id : kEmptyIds) {
    char narrow[64] = "sentinel";
    // A gap in a stored block and an absent block look the same to the caller: both give 0.
    EXPECT_EQ(LoadStringA(dll_.get(), id, narrow, sizeof narrow), 0) << "id " << id;
    wchar_t wide[64] = L"sentinel";
    EXPECT_EQ(LoadStringW(dll_.get(), id, wide, 64), 0) << "id " << id;
  }
}

TEST_F(Resources, NeutralLanguageFindsEveryBlockAndIcon) {
  for (WORD block : kStringBlocks) {
    // Resource types are given by number: 6 is a string block, 14 an icon group and 3 a single
    // icon image. The last argument, 0, is the neutral language.
    EXPECT_NE(FindResourceExA(dll_.get(), MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(block), 0), nullptr)
        << "string block " << block;
  }
  for (WORD n = 1; n <= 9; ++n) {
    EXPECT_NE(FindResourceExA(dll_.get(), MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(n), 0), nullptr)
        << "icon group " << n;
    EXPECT_NE(FindResourceExA(dll_.get(), MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(n), 0), nullptr)
        << "icon image " << n;
  }
}

TEST_F(Resources, EachGroupGivesOne32x32SixteenColourIcon) {
  // Runs one past the last group, to show that there is no tenth.
  for (WORD n = 1; n <= 10; ++n) {
    // With zero sizes and no LR_DEFAULTSIZE, LoadImageA keeps the stored size, so the 32x32 checks
    // below measure the resource and not a scaled copy.
    HANDLE icon = LoadImageA(dll_.get(), MAKEINTRESOURCEA(n), IMAGE_ICON, 0, 0, 0);
    if (n == 10) {
      EXPECT_EQ(icon, nullptr) << "group 10 gave an icon";
      if (icon) DestroyIcon(static_cast<HICON>(icon));
      continue;
    }
    ASSERT_NE(icon, nullptr) << "group " << n << ", error " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info)) << "group " << n;
    BITMAP colour{};
    // A monochrome icon has no colour bitmap, so this must hold before the size is read.
    ASSERT_NE(info.hbmColor, nullptr) << "group " << n << " has no colour image";
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, 32) << "group " << n;
    EXPECT_EQ(colour.bmHeight, 32) << "group " << n;
    // GetIconInfo creates both bitmaps for the caller, who must delete them separately from the
    // icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));

    // The group offers one image, which a 16-colour 32x32 request picks.
    HRSRC group = FindResourceA(dll_.get(), MAKEINTRESOURCEA(n), MAKEINTRESOURCEA(14));
    ASSERT_NE(group, nullptr);
    // The pointer leads into the loaded module, so there is nothing to free and it is valid only
    // while dll_ is loaded.
    auto dir = static_cast<BYTE*>(LockResource(LoadResource(dll_.get(), group)));
    // The lookup returns the id of the chosen image. Group n must name image n.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, LR_DEFAULTCOLOR), n);
    // The group header is three WORDs, and the third is the number of images.
    EXPECT_EQ(reinterpret_cast<WORD*>(dir)[2], 1) << "images in group " << n;
  }
}

// The resource tree of the mapped module: type -> name -> language -> data.
struct Leaf {
  // Points into the mapped module and is not owned, so a Tree must not be used after the module is
  // freed.
  const BYTE* data;
  DWORD size;
};
using Tree = std::map<WORD, std::map<WORD, std::map<WORD, Leaf>>>;

// Entries of one directory level; names given as strings are counted apart.
std::vector<const IMAGE_RESOURCE_DIRECTORY_ENTRY*> Entries(const BYTE* root, DWORD offset,
                                                           int* named) {
  // Offsets between directories count from the start of the resource section, not from the module
  // base. The entries follow the header directly, those with string names before those with ids.
  auto dir = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY*>(root + offset);
  *named += dir->NumberOfNamedEntries;
  auto first = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY*>(dir + 1);
  std::vector<const IMAGE_RESOURCE_DIRECTORY_ENTRY*> out;
  for (int i = 0; i < dir->NumberOfNamedEntries + dir->NumberOfIdEntries; ++i) {
    out.push_back(first + i);
  }
  return out;
}

// Walks the three fixed levels of type, name and language. An entry named by string has no usable
// Id, so the tree can be relied on only if the caller finds *named still at 0. A module without
// resources gives an empty tree.
Tree ReadTree(HMODULE module, int* named) {
  auto base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& rsrc =
      setupaid::NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  Tree tree;
  if (rsrc.VirtualAddress == 0) return tree;
  const BYTE* root = base + rsrc.VirtualAddress;
  for (auto type : Entries(root, 0, named)) {
    for (auto name : Entries(root, type->OffsetToDirectory, named)) {
      for (auto lang : Entries(root, name->OffsetToDirectory, named)) {
        // Two bases are in play: the entry's offset counts from the resource root, but the
        // OffsetToData inside the leaf is relative to the module base.
        auto leaf = reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY*>(root + lang->OffsetToData);
        tree[type->Id][name->Id][lang->Id] = Leaf{base + leaf->OffsetToData, leaf->Size};
      }
    }
  }
  return tree;
}

template <typename T>
T At(const BYTE* data, size_t offset) {
  // Copied with memcpy because fields may be unaligned, such as the DWORD at offset 6 of an icon
  // group. There is no bounds check; callers compare sizes first.
  T value;
  memcpy(&value, data + offset, sizeof value);
  return value;
}

std::set<WORD> Names(const std::map<WORD, std::map<WORD, Leaf>>& names) {
  std::set<WORD> out;
  for (const auto& entry : names) out.insert(entry.first);
  return out;
}

TEST_F(Resources, DirectoryHoldsExactlyTheTextsAndIcons) {
  int named = 0;
  Tree tree = ReadTree(dll_.get(), &named);
  EXPECT_EQ(named, 0) << "entries named by string";
  std::set<WORD> types;
  for (const auto& type : tree) {
    // The types are collected before the tree[...] lookups below, since operator[] would add an
    // empty entry for a type that is absent.
    types.insert(type.first);
    for (const auto& name : type.second) {
      EXPECT_EQ(name.second.size(), 1u) << "type " << type.first << " name " << name.first;
      EXPECT_EQ(name.second.count(0), 1u)
          << "type " << type.first << " name " << name.first << " is not language neutral";
    }
  }
  EXPECT_EQ(types, (std::set<WORD>{3, 6, 14, 16}));
  EXPECT_EQ(Names(tree[16]), std::set<WORD>{1}) << "version resources";
  EXPECT_EQ(Names(tree[6]), std::set<WORD>(std::begin(kStringBlocks), std::end(kStringBlocks)));
  const std::set<WORD> icons{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Names(tree[3]), icons);
  EXPECT_EQ(Names(tree[14]), icons);

  // Every counted string of every block, against the table.
  std::map<UINT, std::string> expected;
  for (const Text& t : kTexts) expected[t.id] = t.text;
  size_t found = 0;
  for (const auto& block : tree[6]) {
    // The loop above has already checked that each name has exactly one language, so the first
    // leaf is the only one.
    const Leaf& leaf = block.second.begin()->second;
    size_t offset = 0;
    // A block has 16 slots, each a WORD length followed by that many UTF-16 units with no
    // terminator. An unused slot is just a zero length.
    for (UINT i = 0; i < 16; ++i) {
      // The reverse of the block rule: slot 4 of block 6 is 5 * 16 + 4 = 84.
      const UINT id = (block.first - 1u) * 16 + i;
      ASSERT_LE(offset + 2, leaf.size) << "block " << block.first;
      const WORD length = At<WORD>(leaf.data, offset);
      offset += 2;
      std::wstring text;
      for (WORD c = 0; c < length; ++c) text += At<wchar_t>(leaf.data, offset + 2 * c);
      // The length counts characters of two bytes. "KB" moves the offset by 2 for the length and 4
      // for the text.
      offset += 2 * length;
      const auto want = expected.find(id);
      if (want == expected.end()) {
        EXPECT_EQ(length, 0) << "id " << id << " holds a text";
      } else {
        ++found;
        EXPECT_TRUE(text == Widen(want->second)) << "id " << id;
      }
    }
  }
  // Catches texts that were never reached because their block is absent. A repeated id in kTexts
  // would also fail here, as the map keeps one entry for it.
  EXPECT_EQ(found, std::size(kTexts));
}

TEST_F(Resources, IconImagesAndGroupsHaveTheExactLayout) {
  int named = 0;
  Tree tree = ReadTree(dll_.get(), &named);
  for (WORD n = 1; n <= 9; ++n) {
    // Must come before the [0] lookup, which would otherwise insert a leaf with a null data
    // pointer.
    ASSERT_EQ(tree[3][n].count(0), 1u) << "image " << n;
    const Leaf image = tree[3][n][0];
    // 40 bytes of header, 64 of palette, 512 of pixels and 128 of mask.
    ASSERT_EQ(image.size, 744u) << "image " << n;
    // The height is 64 because an icon's header counts the colour rows and the mask rows together.
    // The 640 is the size of both, 512 + 128.
    const DWORD header[] = {40, 32, 64, 0x00040001 /* planes 1, 4 bits */, 0, 640, 0, 0, 0, 0};
    for (size_t f = 0; f < std::size(header); ++f) {
      EXPECT_EQ(At<DWORD>(image.data, 4 * f), header[f]) << "image " << n << " header dword " << f;
    }
    for (int c = 0; c < 16; ++c) {
      // Palette entries are stored as blue, green, red and a zero byte, while kPalette has red
      // first, hence the crossed indexes.
      const BYTE* quad = image.data + 40 + 4 * c;
      EXPECT_TRUE(quad[2] == kPalette[c][0] && quad[1] == kPalette[c][1] &&
                  quad[0] == kPalette[c][2] && quad[3] == 0)
          << "image " << n << " palette entry " << c;
    }
    // At 4 bits a pixel, a row of 32 takes 16 bytes, so 32 rows fill 512 bytes and the mask starts
    // right after them. Both parts store their rows in the same order, so one y serves for both.
    const BYTE* pixels = image.data + 40 + 64;
    const BYTE* mask = pixels + 512;
    int transparent = 0, blackUnder = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // A mask row is 4 bytes with the leftmost pixel in the top bit: x = 10 tests 0x20 in byte
        // 1. A set bit means transparent.
        if (!(mask[y * 4 + x / 8] & (0x80 >> (x % 8)))) continue;
        ++transparent;
        // Each byte holds two pixels, the left one in the high half: x = 5 is the low half of byte
        // 2.
        const BYTE pair = pixels[y * 16 + x / 2];
        if (((x % 2 ? pair : pair >> 4) & 0x0f) == 0) ++blackUnder;
      }
    }
    // Windows combines the colour with the screen by XOR where the mask is set, so anything but
    // black, palette entry 0, would show as inverted pixels.
    EXPECT_EQ(blackUnder, transparent) << "image " << n << ": colour under transparent pixels";
    // Without a transparent pixel the comparison above would be 0 against 0 and prove nothing.
    EXPECT_GT(transparent, 0) << "image " << n;

    ASSERT_EQ(tree[14][n].count(0), 1u) << "group " << n;
    const Leaf group = tree[14][n][0];
    // A 6-byte header and one 14-byte entry.
    ASSERT_EQ(group.size, 20u) << "group " << n;
    EXPECT_EQ(At<WORD>(group.data, 0), 0) << "group " << n;
    EXPECT_EQ(At<WORD>(group.data, 2), 1) << "group " << n;
    EXPECT_EQ(At<WORD>(group.data, 4), 1) << "group " << n;
    // Four single bytes read as one little-endian DWORD: width 0x20, height 0x20, 16 colours and a
    // zero.
    EXPECT_EQ(At<DWORD>(group.data, 6), 0x00102020u) << "group " << n << " size and colours";
    EXPECT_EQ(At<WORD>(group.data, 10), 1) << "group " << n << " planes";
    EXPECT_EQ(At<WORD>(group.data, 12), 4) << "group " << n << " bits";
    // The entry repeats the byte size of the image, so it has to change together with the 744
    // above.
    EXPECT_EQ(At<DWORD>(group.data, 14), 744u) << "group " << n << " bytes";
    EXPECT_EQ(At<WORD>(group.data, 18), n) << "group " << n << " image number";
  }
}

// The version resource as Explorer and installers read it: from the file,
// through version.dll.
TEST(VersionResource, CarriesTheProjectVersion) {
  const std::string path = BinDir() + "setupaid.dll";
  DWORD ignored = 0;
  // Works on the file by path, so the DLL need not be loaded by this test.
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  unsigned major = 0, minor = 0, patch = 0;
  // SETUPAID_VERSION must begin with three numbers separated by dots, or the comparisons below
  // would have nothing to go by.
  ASSERT_EQ(sscanf(SETUPAID_VERSION, "%u.%u.%u", &major, &minor, &patch), 3) << SETUPAID_VERSION;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA returns pointers into info, so nothing is freed and info must outlive them.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so the major number lands in the high word. Version 1.2.3
  // gives 0x00010002 here and 0x00030000 in the next field, whose low word stays 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  // Only the bits set in the mask are valid, so the others are left out.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // One translation: the neutral language of the other resources, Unicode.
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // One pair of WORDs, language and code page. More bytes would mean more translations.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 1200);

  // The texts, in that language's block; null for any text at all.
  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"FileVersion", SETUPAID_VERSION}, {"ProductVersion", SETUPAID_VERSION},
      {"ProductName", "setupaid"},       {"OriginalFilename", "setupaid.dll"},
      {"FileDescription", nullptr},      {"LegalCopyright", nullptr},
  };
  for (const auto& s : strings) {
    // The block name is the same pair in hex: language 0000, then 04b0, which is 1200. It has to
    // change if the translation does.
    const std::string key = std::string("\\StringFileInfo\\000004b0\\") + s.name;
    char* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value)
        << s.name << " is missing";
    if (s.value) {
      EXPECT_STREQ(value, s.value) << s.name;
    } else {
      EXPECT_GT(strlen(value), 0u) << s.name;
    }
  }
}

}  // namespace
