#include "journal/journal_rule.h"

namespace setupaid {

// Wine gives what its processes make their own user as owner; Windows gives
// an elevated administrator's the Administrators. A standard user's own is
// never enough: anyone may create folders in ProgramData.
bool MayOwnJournal(Trustee owner, bool guarded) {
  return owner == Trustee::kSystem || owner == Trustee::kAdministrators ||
         (owner == Trustee::kCaller && guarded);
}

LevelVerdict JudgeJournalLevel(const JournalLevelFacts& level, bool guarded) {
  const bool sound = level.folder && level.inParent && MayOwnJournal(level.owner, guarded) &&
                     !level.othersMayChange;
  if (sound) return LevelVerdict::kUse;
  return guarded ? LevelVerdict::kMoveAside : LevelVerdict::kRefuse;
}

bool MayOwnNamedJournal(Trustee owner) { return IsTrusted(owner); }

NamedFolderVerdict JudgeNamedJournalFolder(const JournalLevelFacts& level) {
  if (!level.folder || !level.inParent) return NamedFolderVerdict::kLink;
  if (!MayOwnNamedJournal(level.owner)) return NamedFolderVerdict::kOtherOwner;
  if (level.othersMayChange) return NamedFolderVerdict::kOthersMayChange;
  return NamedFolderVerdict::kUse;
}

}  // namespace setupaid
