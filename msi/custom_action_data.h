// The CustomActionData of the installer-engine entries: the seven arguments
// of an edit, separated by tabs. Plain C++ over UTF-16 units; no Windows
// header.
#ifndef SETUPAID_MSI_CUSTOM_ACTION_DATA_H
#define SETUPAID_MSI_CUSTOM_ACTION_DATA_H

#include <cstddef>

namespace setupaid {

// The fields the data must have: exactly six tabs.
constexpr size_t kCustomActionFields = 7;

// Counts the fields of data (zero-terminated): its tabs plus one. When there
// are exactly kCustomActionFields, ends each field in place (each tab becomes
// a zero) and points fields at them, in order; otherwise leaves data as it
// is. Returns the count.
size_t SplitCustomActionData(char16_t* data, char16_t* fields[kCustomActionFields]);

}  // namespace setupaid

#endif  // SETUPAID_MSI_CUSTOM_ACTION_DATA_H
