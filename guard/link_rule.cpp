#include "guard/link_rule.h"

namespace setupaid {

bool IsGuardedCaller(const TokenFacts& token) {
  if (token.localSystem || token.adminsEnabled) return true;
  return token.elevated && !token.adminsDenyOnly;
}

bool IsTrusted(Trustee trustee) { return trustee != Trustee::kOther; }

bool MayFollow(bool guarded, const FolderFacts& folder) {
  if (!guarded) return true;
  return IsTrusted(folder.owner) && !folder.othersMayChange;
}

bool MayRemoveLeftover(bool guarded, const LeftoverFacts& file) {
  if (!file.plainFile || file.links != 1 || !file.inFolder) return false;
  switch (file.owner) {
    case Trustee::kCaller:
      return true;
    case Trustee::kSystem:
    case Trustee::kAdministrators:
      return guarded;
    default:
      return false;
  }
}

}  // namespace setupaid
