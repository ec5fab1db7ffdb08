; setupaid.nsh: one macro per export of setupaid.dll, for NSIS 3 installers
; of every target: x86-ansi, x86-unicode and amd64-unicode.
;
;   !define SETUPAID_DLL_SOURCE "path\to\x86\setupaid.dll"     ; optional
;   !define SETUPAID_DLL64_SOURCE "path\to\x64\setupaid.dll"   ; optional
;   !include "setupaid.nsh"
;   Section
;     !insertmacro SetupaidExtract
;     !insertmacro SetupaidDirExist $0 "$INSTDIR"
;   SectionEnd
;
; An installer loads the DLL of its own width: a 32-bit one (Target
; x86-ansi or x86-unicode) the 32-bit DLL, named by SETUPAID_DLL_SOURCE; a
; 64-bit one (Target amd64-unicode) the 64-bit DLL, named by
; SETUPAID_DLL64_SOURCE. Without them, SetupaidExtract takes the package's
; x86\setupaid.dll or x64\setupaid.dll beside this file, and for a 32-bit
; installer then setupaid.dll in the script's folder. When there is none, it
; stops makensis with an error naming the define to set: given the other
; width's DLL, the installer could not load it at all (error 193). The
; macros are the same for every target.
;
; Every call goes through the System plugin as stdcall, in the installer's
; own string type: a Unicode installer (NSIS_CHAR_SIZE 2) calls the W forms
; (direxistW and the like) with `w` strings, which reach the DLL unconverted,
; so paths with any characters work and UTF-8 files get UTF-8 lines; an ANSI
; installer calls the ANSI forms with `m` strings. Buffers are sized in the
; installer's characters. Arguments are handed over on the stack, never
; pasted into the call text, so quotes, commas and parentheses in them are
; safe. Results are `i`, 32-bit integers; root keys, buffers and handles are
; `p`, pointer-sized. Each call loads the DLL and unloads it afterwards
; (`?u`), so $PLUGINSDIR can be removed when the installer ends.
;
; When the call itself cannot be made (the DLL or its export is not found:
; not extracted, of the other width, or in a Unicode installer a DLL older
; than the W forms), the plugin answers "error". Each macro gives instead
; the answer named in its comment, one that cannot be taken for success: 0
; where 1 means yes or ran (and -1 from SetupaidGetTime), 1 or 2 where 0
; means done, 126 (ERROR_MOD_NOT_FOUND) for the Win32 codes, 0x80004005
; (E_FAIL, negative) from the Result forms, whose own failures are never
; E_FAIL, and empty values. SetupaidSearchReplaceFileLine, which has no
; answer, ends the installer with exit status 1, as the DLL does when it
; cannot rewrite.
;
; A page's functions (.onInit, show and leave functions) run on the
; installer's window thread; sections do not. A call made there that may
; take long, an edit, a walk or a spawn, keeps the window answering: the DLL
; serves its messages with the window disabled until the call returns, so a
; click on Back, Next or Cancel meanwhile is dropped.
;
; The macros keep $0 to $9 and $R0 to $R9 as they were, except their own
; RESULT, VALUE or MAILDIR variable. Arguments may be variables or literals
; in any NSIS quotes but backticks, which the macros use themselves.

!ifndef SETUPAID_NSH
!define SETUPAID_NSH

; The version of setupaid.dll that these macros are written for, as text and
; as the two numbers that GetDLLVersion gives for its file version (1.1.0.0:
; 1 and 1, then 0 and 0). A script compares them at run time with the DLL it
; extracted (docs/exports.md, "Which version").
!define SETUPAID_VERSION "1.1.0"
!define SETUPAID_VERSION_MS 0x00010001
!define SETUPAID_VERSION_LS 0x00000000

; Where the installer finds the DLL at run time, and where makensis finds it
; when SetupaidExtract packs it.
!ifndef SETUPAID_DLL
  !define SETUPAID_DLL "$PLUGINSDIR\setupaid.dll"
!endif
!if ${NSIS_PTR_SIZE} > 4
  !ifndef SETUPAID_DLL64_SOURCE
    !if /FileExists "${__FILEDIR__}\x64\setupaid.dll"
      !define SETUPAID_DLL64_SOURCE "${__FILEDIR__}\x64\setupaid.dll"
    !endif
  !endif
  !ifdef SETUPAID_DLL64_SOURCE
    !define _SETUPAID_DLL_SOURCE "${SETUPAID_DLL64_SOURCE}"
  !endif
  !define _SETUPAID_MISSING "setupaid.nsh: no 64-bit setupaid.dll for this amd64-unicode installer: define SETUPAID_DLL64_SOURCE with the path of the package's x64\setupaid.dll"
!else
  !ifndef SETUPAID_DLL_SOURCE
    !if /FileExists "${__FILEDIR__}\x86\setupaid.dll"
      !define SETUPAID_DLL_SOURCE "${__FILEDIR__}\x86\setupaid.dll"
    !else if /FileExists "setupaid.dll"
      !define SETUPAID_DLL_SOURCE "setupaid.dll"
    !endif
  !endif
  !ifdef SETUPAID_DLL_SOURCE
    !define _SETUPAID_DLL_SOURCE "${SETUPAID_DLL_SOURCE}"
  !endif
  !define _SETUPAID_MISSING "setupaid.nsh: no 32-bit setupaid.dll for this installer: define SETUPAID_DLL_SOURCE with the path of the package's x86\setupaid.dll"
!endif

; The W forms in a Unicode installer, the ANSI forms in an ANSI one, and the
; plugin's string type for them.
!if ${NSIS_CHAR_SIZE} > 1
  !define _SETUPAID_W W
  !define _SETUPAID_STR w
!else
  !define _SETUPAID_W ""
  !define _SETUPAID_STR m
!endif

; Root keys for SetupaidUpdateRegSecurity and SetupaidRegDeleteNameDefault.
!define SETUPAID_HKCR 0x80000000
!define SETUPAID_HKCU 0x80000001
!define SETUPAID_HKLM 0x80000002
!define SETUPAID_HKU 0x80000003

; ExtractPath's value is never longer than its line, and a line held in an
; NSIS variable is at most NSIS_MAX_STRLEN characters: bytes for the ANSI
; form, UTF-16 units for the W form, two bytes each. The buffer has room for
; that and a zero in either.
!define /math _SETUPAID_VALUE_BYTES ${NSIS_MAX_STRLEN} * 2
!define /redef /math _SETUPAID_VALUE_BYTES ${_SETUPAID_VALUE_BYTES} + 2
; GetMailPath writes at most 4094 bytes, zero included; GetMailPathW at most
; 4094 units and a zero. A variable takes fewer when the installer's strings
; are shorter.
!if ${NSIS_CHAR_SIZE} > 1
  !define _SETUPAID_MAIL_BYTES 8190
!else
  !define _SETUPAID_MAIL_BYTES 4094
!endif
!if ${NSIS_MAX_STRLEN} < 4094
  !define _SETUPAID_MAIL_CHARS ${NSIS_MAX_STRLEN}
!else
  !define _SETUPAID_MAIL_CHARS 4094
!endif

; Usage: !insertmacro SetupaidTrace PATH   (anywhere; PATH "debugger" sends the lines to a debugger, "" turns the trace off)
; Sets SETUPAID_LOG in the installer's own process, so that every later call
; appends what it did to the file PATH (created when missing), for example
; "$TEMP\setupaid.log". A trace holds the paths and (cut) texts of the
; install: turn it on for a support case, for instance from a command-line
; option, not by default in a shipped installer.
!macro SetupaidTrace PATH
  Push `${PATH}`
  !if ${NSIS_CHAR_SIZE} > 1
    System::Call 'kernel32::SetEnvironmentVariableW(w "SETUPAID_LOG", w s)'
  !else
    System::Call 'kernel32::SetEnvironmentVariableA(m "SETUPAID_LOG", m s)'
  !endif
!macroend

; All or nothing: the edits since SetupaidBeginEdits are put back by
; SetupaidRollbackEdits when the install fails or is cancelled, and kept by
; SetupaidCommitEdits when it succeeds:
;
;   Function .onInit
;     !insertmacro SetupaidBeginEdits "$LOCALAPPDATA\Suite.setupaid-journal"
;   FunctionEnd
;   Function .onInstFailed
;     !insertmacro SetupaidRollbackEdits $0 "$LOCALAPPDATA\Suite.setupaid-journal"
;   FunctionEnd
;   Function .onUserAbort
;     !insertmacro SetupaidRollbackEdits $0 "$LOCALAPPDATA\Suite.setupaid-journal"
;   FunctionEnd
;   Function .onInstSuccess
;     !insertmacro SetupaidCommitEdits $0 "$LOCALAPPDATA\Suite.setupaid-journal"
;   FunctionEnd
;
; and the same in un.onInit, un.onUninstFailed, un.onUserAbort and
; un.onUninstSuccess for the uninstaller's edits.

; Usage: !insertmacro SetupaidBeginEdits JOURNAL   (in .onInit or un.onInit, before the first edit)
; Sets SETUPAID_JOURNAL in the installer's own process, so that every later
; edit (SetupaidSearchReplaceFileLine... and SetupaidUpdateUsersPrefsJsKV...,
; each profile of the walk) first keeps the file's original (bytes, DACL,
; attributes) in the folder JOURNAL, a full path. Only JOURNAL itself is
; made, with a DACL of the installing account, SYSTEM and the
; Administrators; its parent must exist. An edit fails, changing nothing,
; when JOURNAL is a link, another account's folder, or a file. Name it after
; the product, in a folder that only the installing account can change
; ($LOCALAPPDATA, not $TEMP's install-time subfolders or $PLUGINSDIR), and
; keep the name in every version: a rerun after an installer was killed then
; finds it, and its first edit puts back what the killed install changed.
!macro SetupaidBeginEdits JOURNAL
  Push `${JOURNAL}`
  !if ${NSIS_CHAR_SIZE} > 1
    System::Call 'kernel32::SetEnvironmentVariableW(w "SETUPAID_JOURNAL", w s)'
  !else
    System::Call 'kernel32::SetEnvironmentVariableA(m "SETUPAID_JOURNAL", m s)'
  !endif
!macroend

; Calls FUNCTION(JOURNAL) into RESULT, then ends the keeping: 0 when the DLL
; was never extracted, since then nothing was edited.
!macro _SetupaidEndEdits RESULT FUNCTION JOURNAL
  Push `${JOURNAL}`
  IfFileExists "${SETUPAID_DLL}" +4 0
  Pop ${RESULT}
  StrCpy ${RESULT} 0
  Goto +5
  System::Call '${SETUPAID_DLL}::${FUNCTION}${_SETUPAID_W}(${_SETUPAID_STR} s) i .s ?u'
  Pop ${RESULT}
  StrCmp ${RESULT} error 0 +2
  StrCpy ${RESULT} 0x80004005
  !if ${NSIS_CHAR_SIZE} > 1
    System::Call 'kernel32::SetEnvironmentVariableW(w "SETUPAID_JOURNAL", p 0)'
  !else
    System::Call 'kernel32::SetEnvironmentVariableA(m "SETUPAID_JOURNAL", p 0)'
  !endif
!macroend

; Usage: !insertmacro SetupaidRollbackEdits RESULT JOURNAL   (in .onInstFailed and .onUserAbort; un.onUninstFailed and un.onUserAbort)
; Puts back every file that the edits since SetupaidBeginEdits changed,
; newest first, byte for byte with its DACL and attributes, and removes
; JOURNAL; later edits keep nothing. RESULT: 0, also when nothing was kept;
; else the first failure's Win32 code as a negative HRESULT; 0x80004005,
; E_FAIL, when the DLL cannot be called.
!macro SetupaidRollbackEdits RESULT JOURNAL
  !insertmacro _SetupaidEndEdits ${RESULT} RollbackEdits `${JOURNAL}`
!macroend

; Usage: !insertmacro SetupaidCommitEdits RESULT JOURNAL   (in .onInstSuccess; un.onUninstSuccess)
; Keeps the edits: drops the originals and removes JOURNAL. RESULT as
; SetupaidRollbackEdits gives it.
!macro SetupaidCommitEdits RESULT JOURNAL
  !insertmacro _SetupaidEndEdits ${RESULT} CommitEdits `${JOURNAL}`
!macroend

; Usage: !insertmacro SetupaidExtract   (in a section or function, before any other call)
; Puts the DLL of the installer's width into $PLUGINSDIR, which the
; installer removes when it ends.
!macro SetupaidExtract
  !ifndef _SETUPAID_DLL_SOURCE
    !error "${_SETUPAID_MISSING}"
  !endif
  InitPluginsDir
  File "/oname=${SETUPAID_DLL}" "${_SETUPAID_DLL_SOURCE}"
!macroend

; Pushes ROOT as a pointer-sized key handle. Windows' predefined keys are
; 32-bit values sign-extended (HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002 in a
; 64-bit process), while the plugin would give 0x80000002 as such to a `p`:
; IntOp makes it the signed 32-bit number that `p` then extends.
!macro _SetupaidPushRoot ROOT
  Push `${ROOT}`
  Exch $0
  IntOp $0 $0 + 0
  Exch $0
!macroend

; RESULT becomes FAILED when the call before could not be made.
!macro _SetupaidFailed RESULT FAILED
  StrCmp ${RESULT} error 0 +2
  StrCpy ${RESULT} `${FAILED}`
!macroend

; Calls FUNCTION(ARG) where ARG is a string and the result an integer,
; FAILED when the call cannot be made.
!macro _SetupaidIntOfString RESULT FAILED FUNCTION ARG
  Push `${ARG}`
  System::Call '${SETUPAID_DLL}::${FUNCTION}${_SETUPAID_W}(${_SETUPAID_STR} s) i .s ?u'
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} `${FAILED}`
!macroend

; Calls FUNCTION with seven strings, leaving its result on the stack (what
; is left in the register for SearchReplaceFileLine, which returns nothing),
; or "error".
!macro _SetupaidSevenStrings FUNCTION A1 A2 A3 A4 A5 A6 A7
  Push `${A7}`
  Push `${A6}`
  Push `${A5}`
  Push `${A4}`
  Push `${A3}`
  Push `${A2}`
  Push `${A1}`
  System::Call '${SETUPAID_DLL}::${FUNCTION}${_SETUPAID_W}(${_SETUPAID_STR} s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s) i .s ?u'
!macroend

; Pops the result of _SetupaidSevenStrings into RESULT, FAILED when the call
; could not be made.
!macro _SetupaidSevenStringsResult RESULT FAILED FUNCTION A1 A2 A3 A4 A5 A6 A7
  !insertmacro _SetupaidSevenStrings ${FUNCTION} `${A1}` `${A2}` `${A3}` `${A4}` `${A5}` `${A6}` `${A7}`
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} `${FAILED}`
!macroend

; Usage: !insertmacro SetupaidSearchReplaceFileLine FILE KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
; Drops FILE's lines that carry KEY and appends NEWLINE (end it with $\n),
; plainly, or under a line condition (CONDITION with CONDITIONMODE "exist" or
; "notexist"), or under a file condition (FILECONDITION with
; FILECONDITIONMODE). The ANSI forms lower-case the four condition strings
; in place and the W forms lower-case copies of their own; either way the
; installer's own variables stay as they are (the plugin passes copies). When FILE cannot be read or rewritten, the DLL
; ends the installer with exit status 1 and FILE is unchanged; use
; SetupaidSearchReplaceFileLineResult to handle the failure instead. When
; the DLL cannot be called, the macro ends the installer the same way, so
; that an installer that goes on past it has its line in FILE.
!macro SetupaidSearchReplaceFileLine FILE KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
  !insertmacro _SetupaidSevenStrings SearchReplaceFileLine `${FILE}` `${KEY}` `${CONDITION}` \
    `${CONDITIONMODE}` `${FILECONDITION}` `${FILECONDITIONMODE}` `${NEWLINE}`
  Exch $0
  StrCmp $0 error 0 +2
  System::Call 'kernel32::ExitProcess(i 1)'
  Pop $0
!macroend

; Usage: !insertmacro SetupaidSearchReplaceFileLineResult RESULT FILE KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
; SetupaidSearchReplaceFileLine that never ends the installer. RESULT: 0 when
; FILE was rewritten; otherwise FILE is unchanged and RESULT is the failure's
; Win32 code as a negative HRESULT (IntFmt $1 "0x%08X" RESULT shows it:
; 0x80070002 for a missing file, 0x80070005 for a read-only one, 0x80070020
; for a file another program kept open past the DLL's 5 s of retries;
; 0x80004005, E_FAIL, when the DLL cannot be called). Show it to the user
; and Abort, so that .onInstFailed runs and the installer removes
; $PLUGINSDIR.
!macro SetupaidSearchReplaceFileLineResult RESULT FILE KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
  !insertmacro _SetupaidSevenStringsResult ${RESULT} 0x80004005 SearchReplaceFileLineResult \
    `${FILE}` `${KEY}` `${CONDITION}` `${CONDITIONMODE}` `${FILECONDITION}` `${FILECONDITIONMODE}` \
    `${NEWLINE}`
!macroend

; Usage: !insertmacro SetupaidUpdateUsersPrefsJsKV RESULT INSTALLDIR KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
; SearchReplaceFileLine on the prefs.js of every profile that INSTALLDIR's
; kvstore32.dll lists. RESULT: 0 done (or no library), 1 the library lacks
; an entry, 2 the version registry would not open, and 2 also when the DLL
; cannot be called: nothing was edited. A prefs.js that cannot be rewritten
; ends the installer with exit status 1.
!macro SetupaidUpdateUsersPrefsJsKV RESULT INSTALLDIR KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
  !insertmacro _SetupaidSevenStringsResult ${RESULT} 2 UpdateUsersPrefsJsKV `${INSTALLDIR}` `${KEY}` \
    `${CONDITION}` `${CONDITIONMODE}` `${FILECONDITION}` `${FILECONDITIONMODE}` `${NEWLINE}`
!macroend

; Usage: !insertmacro SetupaidUpdateUsersPrefsJsKVResult RESULT INSTALLDIR KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
; SetupaidUpdateUsersPrefsJsKV that never ends the installer: a prefs.js that
; cannot be rewritten is left as it was and the other profiles are still
; edited. RESULT: 0, 1 or 2 as SetupaidUpdateUsersPrefsJsKV gives them, or,
; when a profile failed, the first failure's Win32 code as a negative
; HRESULT (see SetupaidSearchReplaceFileLineResult); 0x80004005, E_FAIL,
; when the DLL cannot be called.
!macro SetupaidUpdateUsersPrefsJsKVResult RESULT INSTALLDIR KEY CONDITION CONDITIONMODE FILECONDITION FILECONDITIONMODE NEWLINE
  !insertmacro _SetupaidSevenStringsResult ${RESULT} 0x80004005 UpdateUsersPrefsJsKVResult \
    `${INSTALLDIR}` `${KEY}` `${CONDITION}` `${CONDITIONMODE}` `${FILECONDITION}` \
    `${FILECONDITIONMODE}` `${NEWLINE}`
!macroend

; Usage: !insertmacro SetupaidQueryTavrelInstall RESULT   (1 for about one machine in five, else 0; 0 when the DLL cannot be called)
!macro SetupaidQueryTavrelInstall RESULT
  System::Call '${SETUPAID_DLL}::QueryTavrelInstall() i .s ?u'
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} 0
!macroend

; Usage: !insertmacro SetupaidDirExist RESULT PATH   (1 when PATH names an existing file or directory, else 0; 0 when the DLL cannot be called)
!macro SetupaidDirExist RESULT PATH
  !insertmacro _SetupaidIntOfString ${RESULT} 0 direxist `${PATH}`
!macroend

; Usage: !insertmacro SetupaidFileExist RESULT PATTERN   (1 when PATTERN matches a plain file or a hidden entry; system files and directories that are not hidden do not count; 0 when the DLL cannot be called)
!macro SetupaidFileExist RESULT PATTERN
  !insertmacro _SetupaidIntOfString ${RESULT} 0 fileexist `${PATTERN}`
!macroend

; Usage: !insertmacro SetupaidGetTime RESULT   (seconds since 1970-01-01 UTC, or -1; -1 when the DLL cannot be called)
!macro SetupaidGetTime RESULT
  System::Call '${SETUPAID_DLL}::GetTime() i .s ?u'
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} -1
!macroend

; Usage: !insertmacro SetupaidWinSpawn RESULT COMMANDLINE
; Runs COMMANDLINE and waits for it while the installer's windows keep
; answering: called from a page's function, the DLL disables the page's
; window meanwhile and enables it again afterwards, so that no click on
; Back, Next or Cancel runs page code inside the wait or after it; there is
; no need to disable the buttons by hand. RESULT: 1 when the program ran to
; its end, 0 when it could not start or the DLL cannot be called.
!macro SetupaidWinSpawn RESULT COMMANDLINE
  !insertmacro _SetupaidIntOfString ${RESULT} 0 WinSpawn `${COMMANDLINE}`
!macroend

; Usage: !insertmacro SetupaidExtractPath RESULT VALUE LINE
; VALUE: the value of a preference line such as
; user_pref("mail.directory", "C:\\Mail");, that is the text after the first
; double quote that follows LINE's first comma, up to the next double quote
; or the end of LINE, each pair of backslashes becoming one. RESULT: the
; count of characters written, 0 when there is no such value or the DLL
; cannot be called (VALUE is then empty).
!macro SetupaidExtractPath RESULT VALUE LINE
  Push `${LINE}`
  Exch $0
  Push $1
  ; Zero-filled, so that it reads as empty when nothing was written.
  System::Alloc ${_SETUPAID_VALUE_BYTES}
  Pop $1
  System::Call '${SETUPAID_DLL}::ExtractPath${_SETUPAID_W}(${_SETUPAID_STR} r0, p r1) i .r0 ?u'
  !insertmacro _SetupaidFailed $0 0
  System::Call '*$1(&${_SETUPAID_STR}${NSIS_MAX_STRLEN} .s)'
  System::Free $1
  Exch
  Pop $1
  Exch
  Exch $0
  Pop ${RESULT}
  Pop ${VALUE}
!macroend

; Usage: !insertmacro SetupaidGetMailPath MAILDIR PREFSFILE
; MAILDIR: the "mail.directory" value that PREFSFILE records, or empty, also
; when the DLL cannot be called. The DLL writes up to 4094 characters, more
; than an NSIS variable holds (NSIS_MAX_STRLEN characters), so it writes
; into a buffer of that size and MAILDIR gets at most NSIS_MAX_STRLEN - 1
; characters of it.
!macro SetupaidGetMailPath MAILDIR PREFSFILE
  Push `${PREFSFILE}`
  Exch $0
  Push $1
  ; Zero-filled: empty unless the DLL writes a value.
  System::Alloc ${_SETUPAID_MAIL_BYTES}
  Pop $1
  System::Call '${SETUPAID_DLL}::GetMailPath${_SETUPAID_W}(${_SETUPAID_STR} r0, p r1) i ?u'
  System::Call '*$1(&${_SETUPAID_STR}${_SETUPAID_MAIL_CHARS} .r0)'
  System::Free $1
  Pop $1
  Exch $0
  Pop ${MAILDIR}
!macroend

; Usage: !insertmacro SetupaidRegisterDll16 RESULT PATH   (calls PATH's DllRegisterServer; 1 when PATH cannot be loaded or the DLL cannot be called, else 0)
!macro SetupaidRegisterDll16 RESULT PATH
  !insertmacro _SetupaidIntOfString ${RESULT} 1 RegisterDll16 `${PATH}`
!macroend

; Usage: !insertmacro SetupaidRegisterDll32 RESULT PATH   (the same, finding PATH's dependencies beside it)
!macro SetupaidRegisterDll32 RESULT PATH
  !insertmacro _SetupaidIntOfString ${RESULT} 1 RegisterDll32 `${PATH}`
!macroend

; Usage: !insertmacro SetupaidUpdateRegSecurity RESULT ROOT SOURCE TARGET
; Copies the DACL of ROOT\SOURCE onto ROOT\TARGET (ROOT: ${SETUPAID_HKCU} and
; the like). RESULT: a Win32 error code, 0 on success; 126,
; ERROR_MOD_NOT_FOUND, when the DLL cannot be called.
!macro SetupaidUpdateRegSecurity RESULT ROOT SOURCE TARGET
  Push `${TARGET}`
  Push `${SOURCE}`
  !insertmacro _SetupaidPushRoot `${ROOT}`
  System::Call '${SETUPAID_DLL}::UpdateRegSecurity${_SETUPAID_W}(p s, ${_SETUPAID_STR} s, ${_SETUPAID_STR} s) i .s ?u'
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} 126
!macroend

; Usage: !insertmacro SetupaidRegDeleteNameDefault RESULT ROOT SUBKEY
; Removes ROOT\SUBKEY's default value when it is empty. RESULT: a Win32
; error code, 0 also when there was nothing to remove; 126,
; ERROR_MOD_NOT_FOUND, when the DLL cannot be called.
!macro SetupaidRegDeleteNameDefault RESULT ROOT SUBKEY
  Push `${SUBKEY}`
  !insertmacro _SetupaidPushRoot `${ROOT}`
  System::Call '${SETUPAID_DLL}::RegDeleteNameDefault${_SETUPAID_W}(p s, ${_SETUPAID_STR} s) i .s ?u'
  Pop ${RESULT}
  !insertmacro _SetupaidFailed ${RESULT} 126
!macroend

; Usage: !insertmacro SetupaidLoadText RESULT ID   (the DLL's message text ID, or empty, also when the DLL cannot be loaded)
; Loads the DLL as data only, so no code of it runs. The text is read as
; UTF-16 into a buffer of its own, so a Unicode installer gets it unchanged.
!macro SetupaidLoadText RESULT ID
  Push `${ID}`
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::LoadLibraryExW(w "${SETUPAID_DLL}", p 0, i 2) p .r1'
  StrCmp $1 0 +8
  System::Alloc ${_SETUPAID_VALUE_BYTES}
  Pop $2
  System::Call 'user32::LoadStringW(p r1, i r0, p r2, i ${NSIS_MAX_STRLEN})'
  System::Call '*$2(&w${NSIS_MAX_STRLEN} .r0)'
  System::Free $2
  System::Call 'kernel32::FreeLibrary(p r1)'
  Goto +2
  StrCpy $0 ""
  Pop $2
  Pop $1
  Exch $0
  Pop ${RESULT}
!macroend


; Usage: !insertmacro SetupaidLoadIcon RESULT GROUP   (a handle to the DLL's icon group GROUP, 1 to 9, or 0, also when the DLL cannot be loaded)
; Loads the DLL as data only, like SetupaidLoadText. The icon comes at its own
; size, 32x32, and is the installer's to keep after the DLL is unloaded:
; free it with DestroyIcon when nothing shows it any more.
!macro SetupaidLoadIcon RESULT GROUP
  Push `${GROUP}`
  Exch $0
  Push $1
  System::Call 'kernel32::LoadLibraryExW(w "${SETUPAID_DLL}", p 0, i 2) p .r1'
  StrCmp $1 0 +4
  System::Call 'user32::LoadImageW(p r1, p r0, i 1, i 0, i 0, i 0) p .r0'
  System::Call 'kernel32::FreeLibrary(p r1)'
  Goto +2
  StrCpy $0 0
  Pop $1
  Exch $0
  Pop ${RESULT}
!macroend

!endif
