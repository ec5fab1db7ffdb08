// Whom an elevated call lets steer it: the rule of which links it follows
// and which leftover files it removes, decided from facts that
// guard/redirection_guard.cpp reads from tokens and security descriptors.
// No Windows header.
//
// A caller is guarded when it runs as LocalSystem or with the rights of the
// Administrators. A guarded caller follows no redirection (symbolic link,
// junction, mount point) that sits in a folder that anyone else could have
// changed: one owned by, or writable by, an account other than SYSTEM, the
// Administrators, TrustedInstaller and the caller's own. Any other caller
// can reach through a link only what it could write itself, so it follows
// links as the system does.
#ifndef SETUPAID_LINK_RULE_H
#define SETUPAID_LINK_RULE_H

namespace setupaid {

// The token a call runs with.
struct TokenFacts {
  bool localSystem = false;     // its user is S-1-5-18
  bool adminsEnabled = false;   // the Administrators group counts for access
  bool adminsDenyOnly = false;  // the Administrators group is kept for deny only
  bool elevated = false;        // the token says it is elevated (TokenElevation)
};

// Whether a call with this token is guarded. An elevated token without the
// Administrators (a backup operator's) is guarded too; one whose
// Administrators group was made deny-only was stripped of those rights, and
// is not.
bool IsGuardedCaller(const TokenFacts& token);

// Who an account in a security descriptor is, to the rule.
enum class Trustee { kSystem, kAdministrators, kTrustedInstaller, kCaller, kOther };

// Whether the trustee is one that a guarded caller trusts.
bool IsTrusted(Trustee trustee);

// The folder a redirection sits in (the folder that holds the link).
struct FolderFacts {
  Trustee owner = Trustee::kOther;
  bool othersMayChange = true;  // an untrusted account may add, rename or delete in it
};

// Whether a caller (guarded or not) follows a redirection in that folder.
bool MayFollow(bool guarded, const FolderFacts& folder);

// A file of a dead editor's name, opened without following links.
struct LeftoverFacts {
  bool plainFile = false;  // neither a directory nor a reparse point
  unsigned links = 0;      // its hard links
  Trustee owner = Trustee::kOther;
  bool inFolder = false;  // its final path is the folder's and its name
};

// Whether a caller (guarded or not) may remove it: a plain file of one link
// that lies in the folder, owned by the caller's own account, or by SYSTEM
// or the Administrators when the caller is guarded (whose files Windows
// gives those owners).
bool MayRemoveLeftover(bool guarded, const LeftoverFacts& file);

}  // namespace setupaid

#endif  // SETUPAID_LINK_RULE_H
