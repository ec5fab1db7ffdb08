// The data rules of the installer-engine entries: CustomActionData split into
// the seven arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msi/custom_action_data.h"

namespace {

// count is one more than the number of tabs and is not capped at seven: the row with seven tabs
// expects 8. An empty string still counts as one field. Rows with another count leave fields
// empty, since nothing is read from them.
struct SplitCase {
  const char* name;
  std::u16string data;
  size_t count;
  std::vector<std::u16string> fields;  // when count is 7
};

TEST(CustomActionData, SplitsExactlySevenFieldsAtTabs) {
  const SplitCase cases[] = {
      {"seven",
       u"C:\\a.ini\tkey\tcond\texist\t\t\tnew\n",
       7,
       {u"C:\\a.ini", u"key", u"cond", u"exist", u"", u"", u"new\n"}},
      {"all empty", u"\t\t\t\t\t\t", 7, {u"", u"", u"", u"", u"", u"", u""}},
      {"newLine empty", u"p\tk\t\t\t\t\t", 7, {u"p", u"k", u"", u"", u"", u"", u""}},
      {"non-ASCII",
       u"C:\\\u0141\u00f3d\u017a\\a.ini\t\u65e5\t\t\t\t\t\u65e5\u672c",
       7,
       {u"C:\\\u0141\u00f3d\u017a\\a.ini", u"\u65e5", u"", u"", u"", u"", u"\u65e5\u672c"}},
      {"empty", u"", 1, {}},
      {"five", u"a\tb\tc\td\te", 5, {}},
      {"six", u"a\tb\tc\td\te\tf", 6, {}},
      {"eight", u"a\tb\tc\td\te\tf\tg\th", 8, {}},
      {"spaces are no separators", u"a b c d e f g", 1, {}},
  };
  for (const SplitCase& c : cases) {
    // The splitter takes a writable pointer and hands back pointers without lengths, which are
    // read up to a zero unit below. It therefore works on a copy, and c.data stays as the
    // reference for the comparison.
    std::u16string data = c.data;
    char16_t* fields[setupaid::kCustomActionFields] = {};
    EXPECT_EQ(setupaid::SplitCustomActionData(&data[0], fields), c.count) << c.name;
    // A wrong count must leave the text as it was, so a splitter that overwrites tabs before it
    // knows the total would fail on the rows for five, six and eight. The continue also matters:
    // c.fields is empty here, and indexing it would be out of range.
    if (c.count != setupaid::kCustomActionFields) {
      EXPECT_TRUE(data == c.data) << c.name << ": data changed";
      continue;
    }
    for (size_t i = 0; i < setupaid::kCustomActionFields; ++i) {
      EXPECT_TRUE(std::u16string(fields[i]) == c.fields[i]) << c.name << ", field " << i;
    }
  }
}

}  // namespace
