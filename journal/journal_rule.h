// Which of the journal's folders it uses, decided from facts that
// journal/journal.cpp reads from the folder's handle. No Windows header.
//
// A level of the journal (setupaid, rollback, an install's own folder) is
// used only when it is a folder of its own in the folder above (not a link,
// a junction or a mount point), owned by SYSTEM or the Administrators, or
// by the caller itself when that caller is guarded, and changeable by no
// one else. A guarded caller (elevated, or LocalSystem) moves any other
// entry of that name aside and makes a fresh folder, so that no user can
// stop it; any other caller refuses it, changing nothing.
#ifndef SETUPAID_JOURNAL_JOURNAL_RULE_H
#define SETUPAID_JOURNAL_JOURNAL_RULE_H

#include "guard/link_rule.h"

namespace setupaid {

struct JournalLevelFacts {
  bool folder = false;    // a directory, and no reparse point
  bool inParent = false;  // its final path is the parent's and its name
  Trustee owner = Trustee::kOther;
  bool othersMayChange = true;  // an untrusted account may add, rename or delete in it
};

enum class LevelVerdict { kUse, kMoveAside, kRefuse };

// What a caller does with a level of these facts.
LevelVerdict JudgeJournalLevel(const JournalLevelFacts& level, bool guarded);

// Whether a record of this owner may be read: the owners a level may have.
bool MayOwnJournal(Trustee owner, bool guarded);

// A journal in a folder that the caller names (NameJournalFolder): the
// caller chose it, so it may be the caller's own, elevated or not, and one
// that fails is refused with its reason, never moved aside.
enum class NamedFolderVerdict { kUse, kLink, kOtherOwner, kOthersMayChange };

// What a caller does with the folder it named (opened as a directory).
NamedFolderVerdict JudgeNamedJournalFolder(const JournalLevelFacts& level);

// Whether a record of this owner may be read from such a folder.
bool MayOwnNamedJournal(Trustee owner);

}  // namespace setupaid

#endif  // SETUPAID_JOURNAL_JOURNAL_RULE_H
