// Portable rules; no Windows header.
#include "msi/custom_action_data.h"

namespace setupaid {

size_t SplitCustomActionData(char16_t* data, char16_t* fields[kCustomActionFields]) {
  size_t count = 1;
  for (const char16_t* at = data; *at; ++at) {
    if (*at == u'\t') ++count;
  }
  // Settled before any write: exactly six tabs means the loop below stores fields 1 to 6 and never
  // runs past the array.
  if (count != kCustomActionFields) return count;
  size_t field = 0;
  fields[field++] = data;
  for (char16_t* at = data; *at; ++at) {
    if (*at == u'\t') {
      *at = u'\0';
      // The loop steps past the zero just written before testing again, so it doesn't stop here;
      // two tabs in a row give an empty field.
      fields[field++] = at + 1;
    }
  }
  return count;
}

}  // namespace setupaid
