; Every macro of setupaid.nsh with a setupaid.dll that cannot be called: the
; DLL path, $INSTDIR\setupaid.dll, names no file, or a DLL without the
; exports, as an installer meets a DLL older than the W forms. It records
; each answer in call-failure.log there, then ends in
; SetupaidSearchReplaceFileLine, which has no answer to give.
;
; Build: makensis -DOUTFILE=call-failure.exe [-DUNICODE_INSTALLER | -DAMD64_INSTALLER]
;        call_failure.nsi

!ifdef AMD64_INSTALLER
  Target amd64-unicode
!else ifdef UNICODE_INSTALLER
  Unicode true
!else
  Unicode false
!endif

!define SETUPAID_DLL "$INSTDIR\setupaid.dll"
; makensis works in the directory of the script.
!addincludedir "..\..\integrations\nsis"
!include "setupaid.nsh"

Name "setupaid call failure"
OutFile "${OUTFILE}"
InstallDir "$TEMP\setupaid call failure"
RequestExecutionLevel user
SilentInstall silent

!define KEYS "Software\setupaid call failure"

Var Log

!macro Record NAME VALUE
  FileWrite $Log `${NAME}=${VALUE}$\r$\n`
!macroend

Section
  FileOpen $Log "$INSTDIR\call-failure.log" w
  StrCpy $0 "a"
  StrCpy $1 "b"
  StrCpy $2 "c"

  !insertmacro SetupaidSearchReplaceFileLineResult $3 "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" "update.channel=stable$\n"
  IntFmt $3 "0x%08X" $3
  !insertmacro Record SearchReplaceFileLineResult $3
  !insertmacro SetupaidUpdateUsersPrefsJsKV $3 "$INSTDIR" '"browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "about:blank");$\n'
  !insertmacro Record UpdateUsersPrefsJsKV $3
  !insertmacro SetupaidUpdateUsersPrefsJsKVResult $3 "$INSTDIR" '"browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "about:blank");$\n'
  IntFmt $3 "0x%08X" $3
  !insertmacro Record UpdateUsersPrefsJsKVResult $3
  !insertmacro SetupaidQueryTavrelInstall $3
  !insertmacro Record QueryTavrelInstall $3
  !insertmacro SetupaidDirExist $3 "$INSTDIR"
  !insertmacro Record direxist $3
  !insertmacro SetupaidFileExist $3 "$INSTDIR\settings.cfg"
  !insertmacro Record fileexist $3
  !insertmacro SetupaidGetTime $3
  !insertmacro Record GetTime $3
  !insertmacro SetupaidWinSpawn $3 '"$SYSDIR\cmd.exe" /c echo spawned>"$INSTDIR\spawned.txt"'
  !insertmacro Record WinSpawn $3
  !insertmacro SetupaidExtractPath $3 $4 'user_pref("mail.directory", "C:\\Mail");'
  !insertmacro Record ExtractPath "$3 [$4]"
  !insertmacro SetupaidGetMailPath $3 "$INSTDIR\prefs.js"
  !insertmacro Record GetMailPath "[$3]"
  !insertmacro SetupaidRegisterDll16 $3 "$INSTDIR\component.dll"
  !insertmacro Record RegisterDll16 $3
  !insertmacro SetupaidRegisterDll32 $3 "$INSTDIR\component.dll"
  !insertmacro Record RegisterDll32 $3
  !insertmacro SetupaidUpdateRegSecurity $3 ${SETUPAID_HKCU} "${KEYS}\Source" "${KEYS}\Target"
  !insertmacro Record UpdateRegSecurity $3
  !insertmacro SetupaidRegDeleteNameDefault $3 ${SETUPAID_HKCU} "${KEYS}\Target"
  !insertmacro Record RegDeleteNameDefault $3
  !insertmacro SetupaidLoadText $3 152
  !insertmacro Record LoadText "[$3]"
  !insertmacro SetupaidLoadIcon $3 5
  !insertmacro Record LoadIcon $3
  !insertmacro Record registers "$0$1$2"
  ; Ended by the last call, the installer leaves it for the test to remove.
  !insertmacro Record plugins "$PLUGINSDIR"
  FileClose $Log

  ; Ends the installer with status 1: the line could not be written.
  !insertmacro SetupaidSearchReplaceFileLine "$INSTDIR\settings.cfg" "update.channel=" \
    "" "" "" "" "update.channel=stable$\n"
  FileOpen $Log "$INSTDIR\call-failure.log" a
  FileSeek $Log 0 END
  !insertmacro Record SearchReplaceFileLine returned
  FileClose $Log
SectionEnd
