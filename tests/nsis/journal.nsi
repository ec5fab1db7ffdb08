; A test installer for all or nothing: it edits INSTDIR's settings.cfg and
; walks the profiles of INSTDIR's kvstore32.dll, with the edits kept in the
; journal /JOURNAL= names; a later section waits /SLEEP= ms when given, and
; fails when /FAIL is given. .onInstFailed and .onUserAbort roll back,
; .onInstSuccess commits. It writes uninstall.exe, whose uninstall edits the
; same files back, with /FAIL failing after them; un.onUninstFailed rolls
; back, un.onUninstSuccess commits. journal-test.log in INSTDIR records each
; answer.
;
;   journal-unicode.exe /S /JOURNAL=C:\...\journal [/SLEEP=60000] [/FAIL] /D=C:\...\suite
;
; Build: makensis [-DANSI_INSTALLER | -DAMD64_INSTALLER] -DOUTFILE=... journal.nsi

!ifdef AMD64_INSTALLER
  Target amd64-unicode
!else ifdef ANSI_INSTALLER
  Unicode false
!else
  Unicode true
!endif

!addincludedir "${__FILEDIR__}\..\..\integrations\nsis"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "setupaid.nsh"

Name "setupaid journal test"
OutFile "${OUTFILE}"
RequestExecutionLevel user

Var Journal

!macro _JournalLog TEXT
  FileOpen $9 "$INSTDIR\journal-test.log" a
  FileSeek $9 0 END
  FileWrite $9 `${TEXT}$\r$\n`
  FileClose $9
!macroend

Function .onInit
  ${GetParameters} $0
  ${GetOptions} $0 "/JOURNAL=" $Journal
  !insertmacro SetupaidBeginEdits $Journal
FunctionEnd

Section "edits"
  SetOutPath "$INSTDIR"
  !insertmacro SetupaidExtract
  !insertmacro SetupaidSearchReplaceFileLineResult $1 "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" "update.channel=stable$\n"
  !insertmacro _JournalLog "edit=$1"
  !insertmacro SetupaidUpdateUsersPrefsJsKVResult $1 "$INSTDIR" 'user_pref("browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
  !insertmacro _JournalLog "walk=$1"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "later"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SLEEP=" $1
  ${IfNot} ${Errors}
    !insertmacro _JournalLog "sleeping"
    Sleep $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/FAIL" $1
  ${IfNot} ${Errors}
    Abort "a later section failed"
  ${EndIf}
SectionEnd

Function .onInstFailed
  !insertmacro SetupaidRollbackEdits $1 $Journal
  !insertmacro _JournalLog "rollback=$1"
FunctionEnd

Function .onUserAbort
  !insertmacro SetupaidRollbackEdits $1 $Journal
  !insertmacro _JournalLog "rollback=$1"
FunctionEnd

Function .onInstSuccess
  !insertmacro SetupaidCommitEdits $1 $Journal
  !insertmacro _JournalLog "commit=$1"
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ${GetOptions} $0 "/JOURNAL=" $Journal
  !insertmacro SetupaidBeginEdits $Journal
FunctionEnd

Section "Uninstall"
  !insertmacro SetupaidExtract
  !insertmacro SetupaidSearchReplaceFileLineResult $1 "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" ""
  !insertmacro _JournalLog "un.edit=$1"
  !insertmacro SetupaidUpdateUsersPrefsJsKVResult $1 "$INSTDIR" 'user_pref("browser.startup.homepage"' \
    "" "" "" "" ""
  !insertmacro _JournalLog "un.walk=$1"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/FAIL" $1
  ${IfNot} ${Errors}
    Abort "the uninstall failed after its edits"
  ${EndIf}
SectionEnd

Function un.onUninstFailed
  !insertmacro SetupaidRollbackEdits $1 $Journal
  !insertmacro _JournalLog "un.rollback=$1"
FunctionEnd

Function un.onUninstSuccess
  !insertmacro SetupaidCommitEdits $1 $Journal
  !insertmacro _JournalLog "un.commit=$1"
FunctionEnd
