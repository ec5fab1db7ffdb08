; An installer that uses setupaid.dll the way a suite's setup does. Run it
; on an installation of the suite (its directory holds kvstore32.dll, the
; version registry that lists the users' profiles):
;
;   example.exe /S /D=C:\Program Files\Suite
;
; It records each answer in setupaid-example.log in that directory.
;
; Build: makensis -DSETUPAID_DLL_SOURCE=path\to\setupaid.dll [-DUNICODE_INSTALLER]
;        [-DOUTFILE=example.exe] example.nsi
;
; Beside the directory it expects ..\profiles\ann.default\prefs.js (whose
; mail directory it reads back), a key HKCU\Software\setupaid example\Source
; (whose DACL it copies), and may find component.dll (which it registers).

!ifdef UNICODE_INSTALLER
  Unicode true
!else
  Unicode false
!endif
!ifndef OUTFILE
  !define OUTFILE "example.exe"
!endif

!addincludedir "${__FILEDIR__}"
!include "setupaid.nsh"

Name "setupaid example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Suite"
RequestExecutionLevel user
ShowInstDetails show

!define KEYS "Software\setupaid example"

Var Log

; Writes NAME=VALUE as a line of the log, in three writes, so that a value
; as long as a variable holds comes out whole.
!macro Record NAME VALUE
  FileWrite $Log `${NAME}=`
  FileWrite $Log `${VALUE}`
  FileWrite $Log `$\r$\n`
!macroend

Section "Install"
  SetOutPath "$INSTDIR"
  !insertmacro SetupaidExtract
  FileOpen $Log "$INSTDIR\setupaid-example.log" w

  ; Tell the user what is going on, in the DLL's own words.
  !insertmacro SetupaidLoadText $0 152
  DetailPrint "$0"
  MessageBox MB_OK|MB_ICONINFORMATION "$0" /SD IDOK
  !insertmacro Record text152 "$0"

  ; The same start page in every user's profile. The old line goes, the
  ; new one is appended.
  !insertmacro SetupaidUpdateUsersPrefsJsKV $0 "$INSTDIR" '"browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
  !insertmacro Record UpdateUsersPrefsJsKV $0

  ; Where the first profile keeps its mail.
  !insertmacro SetupaidGetMailPath $0 "$INSTDIR\..\profiles\ann.default\prefs.js"
  !insertmacro Record GetMailPath "$0"
  !insertmacro SetupaidExtractPath $0 $1 'user_pref("mail.directory", "C:\\Mail\\Box");'
  !insertmacro Record ExtractPath "$0 $1"

  ; A setting that the user may already have chosen: added only when the
  ; file does not mention it yet. Conditions and mode words are matched
  ; without regard to case.
  !insertmacro SetupaidSearchReplaceFileLine "$INSTDIR\settings.cfg" "" "" "" \
    "Update.Channel=" "NotExist" "update.channel=stable$\n"

  ; Probes.
  !insertmacro SetupaidDirExist $0 "$INSTDIR"
  !insertmacro Record direxist.instdir $0
  !insertmacro SetupaidDirExist $0 "$INSTDIR\missing"
  !insertmacro Record direxist.missing $0
  !insertmacro SetupaidFileExist $0 "$INSTDIR\kvstore32.dll"
  !insertmacro Record fileexist.kvstore $0
  !insertmacro SetupaidFileExist $0 "$INSTDIR\*.cfg"
  !insertmacro Record fileexist.cfg $0
  !insertmacro SetupaidFileExist $0 "$INSTDIR\*.none"
  !insertmacro Record fileexist.none $0

  ; A program of the installation, run to its end while the installer's
  ; window keeps answering.
  !insertmacro SetupaidWinSpawn $0 '"$SYSDIR\cmd.exe" /c echo spawned>"$INSTDIR\spawned.txt"'
  !insertmacro Record WinSpawn $0
  !insertmacro SetupaidWinSpawn $0 '"$INSTDIR\missing.exe"'
  !insertmacro Record WinSpawn.missing $0

  ; Components that register themselves.
  !insertmacro SetupaidRegisterDll32 $0 "$INSTDIR\component.dll"
  !insertmacro Record RegisterDll32 $0
  !insertmacro SetupaidRegisterDll32 $0 "$INSTDIR\missing.dll"
  !insertmacro Record RegisterDll32.missing $0

  ; The suite's key: no empty default value, and the DACL of its source.
  WriteRegStr HKCU "${KEYS}\Target" "" ""
  WriteRegStr HKCU "${KEYS}\Target" "Version" "1.0"
  !insertmacro SetupaidRegDeleteNameDefault $0 ${SETUPAID_HKCU} "${KEYS}\Target"
  !insertmacro Record RegDeleteNameDefault $0
  !insertmacro SetupaidUpdateRegSecurity $0 ${SETUPAID_HKCU} "${KEYS}\Source" "${KEYS}\Target"
  !insertmacro Record UpdateRegSecurity $0
  !insertmacro SetupaidUpdateRegSecurity $0 ${SETUPAID_HKCU} "${KEYS}\Missing" "${KEYS}\Target"
  !insertmacro Record UpdateRegSecurity.missing $0

  ; The clock and the install sample.
  !insertmacro SetupaidGetTime $0
  !insertmacro Record GetTime $0
  !insertmacro SetupaidQueryTavrelInstall $0
  !insertmacro Record QueryTavrelInstall $0

  ; The registers the macros borrow are back as they were.
  StrCpy $0 "a"
  StrCpy $1 "b"
  StrCpy $2 "c"
  !insertmacro SetupaidExtractPath $3 $4 'user_pref("x", "y");'
  !insertmacro SetupaidGetMailPath $3 "$INSTDIR\settings.cfg"
  !insertmacro SetupaidLoadText $3 152
  !insertmacro SetupaidDirExist $3 "$INSTDIR"
  !insertmacro Record registers "$0$1$2"

  FileClose $Log
SectionEnd
