; A test installer with its pages, for a cancel after the edits: the
; directory page's leave function edits INSTDIR's settings.cfg and walks
; the profiles of INSTDIR's kvstore32.dll, with the edits kept in the
; journal /JOURNAL= names; the components page comes next, where the user
; cancels, and .onUserAbort rolls back (.onInstSuccess would commit).
; cancel-test.log beside the journal records each answer.
;
;   cancel.exe /JOURNAL=C:\...\journal /D=C:\...\suite
;
; Build: makensis -DOUTFILE=... -DSETUPAID_DLL_SOURCE=...\setupaid.dll cancel.nsi

Unicode true

!addincludedir "${__FILEDIR__}\..\..\integrations\nsis"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "setupaid.nsh"

Name "setupaid cancel test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
ComponentText "Cancel here, after the edits."

Page directory "" "" DirectoryLeave
Page components
Page instfiles

Var Journal

!macro _CancelLog TEXT
  FileOpen $9 "$Journal.log" a
  FileSeek $9 0 END
  FileWrite $9 `${TEXT}$\r$\n`
  FileClose $9
!macroend

Function .onInit
  ${GetParameters} $0
  ${GetOptions} $0 "/JOURNAL=" $Journal
  !insertmacro SetupaidBeginEdits $Journal
FunctionEnd

Function DirectoryLeave
  !insertmacro SetupaidExtract
  !insertmacro SetupaidSearchReplaceFileLineResult $1 "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" "update.channel=stable$\n"
  !insertmacro _CancelLog "edit=$1"
  !insertmacro SetupaidUpdateUsersPrefsJsKVResult $1 "$INSTDIR" 'user_pref("browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
  !insertmacro _CancelLog "walk=$1"
FunctionEnd

Section "Suite"
SectionEnd

Function .onUserAbort
  !insertmacro SetupaidRollbackEdits $1 $Journal
  !insertmacro _CancelLog "rollback=$1"
FunctionEnd

Function .onInstSuccess
  !insertmacro SetupaidCommitEdits $1 $Journal
  !insertmacro _CancelLog "commit=$1"
FunctionEnd
