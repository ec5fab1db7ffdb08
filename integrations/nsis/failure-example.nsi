; An installer that handles a failed rewrite itself: it tells the user what
; went wrong and ends through Abort, so that .onInstFailed runs and the
; installer cleans up ($PLUGINSDIR goes), where SetupaidSearchReplaceFileLine
; would have ended it on the spot.
;
;   failure-example.exe /S /D=C:\Program Files\Suite
;
; It sets the start page of every profile of the suite installed in the
; directory (when its kvstore32.dll is there), then update.channel in the
; directory's settings.cfg, and records what happened in
; setupaid-failure.log there. All or nothing: the edits are kept in a
; journal from .onInit on, so a failure after the walk puts every profile's
; prefs.js back in .onInstFailed, and a success keeps them.
;
; Build: makensis [-DANSI_INSTALLER | -DAMD64_INSTALLER]
;        [-DOUTFILE=failure-example.exe] failure-example.nsi
; beside setupaid.nsh and the package's x86 and x64 folders, or elsewhere
; with -DSETUPAID_DLL_SOURCE=path\to\x86\setupaid.dll (32-bit) or
; -DSETUPAID_DLL64_SOURCE=path\to\x64\setupaid.dll (amd64).
;
; It is a 32-bit Unicode installer, which takes a directory of any name;
; built with -DANSI_INSTALLER, an ANSI one, which gets the directory in its
; code page; with -DAMD64_INSTALLER, a 64-bit Unicode one, with the 64-bit DLL.

!ifdef AMD64_INSTALLER
  Target amd64-unicode
!else ifdef ANSI_INSTALLER
  Unicode false
!else
  Unicode true
!endif
!ifndef OUTFILE
  !define OUTFILE "failure-example.exe"
!endif

!addincludedir "${__FILEDIR__}"
!include "LogicLib.nsh"
!include "setupaid.nsh"

Name "setupaid failure example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Suite"
RequestExecutionLevel user
ShowInstDetails show

Page instfiles

Var Log

; Named after the product, in the installing account's own folder, so that a
; rerun after a killed install finds it.
!define JOURNAL "$LOCALAPPDATA\setupaid failure example.journal"

Function .onInit
  !insertmacro SetupaidBeginEdits "${JOURNAL}"
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !insertmacro SetupaidExtract
  FileOpen $Log "$INSTDIR\setupaid-failure.log" w
  FileWrite $Log "plugins=$PLUGINSDIR$\r$\n"
  FileWrite $Log "journal=${JOURNAL}$\r$\n"

  ${If} ${FileExists} "$INSTDIR\kvstore32.dll"
    !insertmacro SetupaidUpdateUsersPrefsJsKVResult $0 "$INSTDIR" 'user_pref("browser.startup.homepage"' \
      "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
    IntFmt $1 "0x%08X" $0
    FileWrite $Log "UpdateUsersPrefsJsKVResult=$1$\r$\n"
  ${EndIf}

  !insertmacro SetupaidSearchReplaceFileLineResult $0 "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" "update.channel=stable$\n"
  ${If} $0 <> 0
    IntFmt $1 "0x%08X" $0
    FileWrite $Log "SearchReplaceFileLineResult=$1$\r$\n"
    FileClose $Log
    DetailPrint "Could not update settings.cfg: error $1"
    MessageBox MB_OK|MB_ICONSTOP "Setup could not update $INSTDIR\settings.cfg (error $1).$\r$\nNothing was changed." /SD IDOK
    Abort "Could not update settings.cfg"
  ${EndIf}
  FileWrite $Log "SearchReplaceFileLineResult=0$\r$\n"
  FileClose $Log
SectionEnd

Function .onInstFailed
  !insertmacro SetupaidRollbackEdits $0 "${JOURNAL}"
  IntFmt $1 "0x%08X" $0
  FileOpen $Log "$INSTDIR\setupaid-failure.log" a
  FileSeek $Log 0 END
  FileWrite $Log "onInstFailed RollbackEdits=$1$\r$\n"
  FileClose $Log
FunctionEnd

Function .onUserAbort
  !insertmacro SetupaidRollbackEdits $0 "${JOURNAL}"
FunctionEnd

Function .onInstSuccess
  !insertmacro SetupaidCommitEdits $0 "${JOURNAL}"
  IntFmt $1 "0x%08X" $0
  FileOpen $Log "$INSTDIR\setupaid-failure.log" a
  FileSeek $Log 0 END
  FileWrite $Log "onInstSuccess CommitEdits=$1$\r$\n"
  FileClose $Log
FunctionEnd
