; An installer that uses setupaid.dll the way a suite's setup does, and
; calls every macro of setupaid.nsh: so every export of its string width,
; the W forms in a Unicode build (the default, as recommended) and the ANSI
; forms in an ANSI one. Run it
; in any folder, a fresh one too:
;
;   example.exe /S /D=C:\Program Files\Suite
;
; With /TRACE=FILE before /D=, every call of the DLL appends what it did to
; FILE (see SetupaidTrace), as a support case would ask for.
;
; It records each answer in setupaid-example.log in that directory. On an
; installation of the suite (a directory that holds kvstore32.dll, the
; version registry that lists the users' profiles) it works on what it
; finds there. In a directory without kvstore32.dll it first makes a sample
; installation: it installs the package's stand-in kvstore32.dll of its
; width with its companion kvfile32.dll, and writes a kvstore.txt that
; lists three profiles in the directory's profiles folder, two of them
; with a prefs.js, and makes the key HKCU\Software\setupaid example\Source.
; The stand-in reads kvstore.txt in the ANSI code page: the directory must
; be a path that the code page holds, or the walk finds no profile. What
; it does not find gives the answers for a missing file, and settings.cfg,
; which it edits, is made empty when it is not there.
;
; Build, beside setupaid.nsh and the package's x86 and x64 folders:
;
;   makensis example.nsi                     (x86-unicode)
;   makensis -DANSI_INSTALLER example.nsi    (x86-ansi)
;   makensis -DAMD64_INSTALLER example.nsi   (amd64-unicode, the x64 DLL)
;
; and, elsewhere, with -DSETUPAID_DLL_SOURCE=path\to\x86\setupaid.dll or
; -DSETUPAID_DLL64_SOURCE=path\to\x64\setupaid.dll, and
; -DSTANDIN_DIR=path\to\stand-in\x86 (x64 for amd64), the folder of the
; stand-in of the installer's width; without one, it makes no sample
; installation. Further defines:
; -DCONFIGURE_TOOL=path\to\tool.exe (the page's set-up tool; without it,
; the page runs cmd.exe, which ends at once), -DUSE_EXECWAIT,
; -DOUTFILE=example.exe.
;
; It reads the mail directory back from ann.default\prefs.js in the
; directory's profiles folder, or else in the profiles folder beside the
; directory, copies the DACL of the key HKCU\Software\setupaid example\Source,
; and may find component.dll in the directory (which it registers).
; In the directory it may find folders with names in and outside the ANSI
; code page (CAFE, LODZ and NIHON below) and the files it edits and runs there.
;
; Run with its pages, it shows a program folder page in the DLL's words and
; with its icon. Leaving that page runs the suite's set-up tool (the
; CONFIGURE_TOOL it carries, given 3000: a program that takes that many
; milliseconds) through WinSpawn, so the page keeps answering meanwhile;
; -DUSE_EXECWAIT runs it through NSIS's ExecWait instead, which leaves the
; page's input queued until the tool has ended.

!ifdef AMD64_INSTALLER
  Target amd64-unicode
!else ifdef ANSI_INSTALLER
  Unicode false
!else
  Unicode true
!endif
!ifndef OUTFILE
  !define OUTFILE "example.exe"
!endif
!ifdef CONFIGURE_TOOL
  !define CONFIGURE_COMMAND '"$PLUGINSDIR\configure.exe" 3000'
!else
  !define CONFIGURE_COMMAND '"$SYSDIR\cmd.exe" /c exit 0'
!endif
; The stand-in of the installer's width, for a sample installation: the
; package's, beside this script, unless STANDIN_DIR names another.
!ifndef STANDIN_DIR
  !ifdef AMD64_INSTALLER
    !define STANDIN_DIR "${__FILEDIR__}\stand-in\x64"
  !else
    !define STANDIN_DIR "${__FILEDIR__}\stand-in\x86"
  !endif
!endif
!if /FileExists "${STANDIN_DIR}\kvstore32.dll"
  !define SAMPLE_INSTALLATION
!endif

!addincludedir "${__FILEDIR__}"
!include "setupaid.nsh"
!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "FileFunc.nsh"

Name "setupaid example"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Suite"
RequestExecutionLevel user
ShowInstDetails show

!define KEYS "Software\setupaid example"
; Folder names in and outside code page 1252, written as character codes
; so that the script stays ASCII. An ANSI build holds them in its code page,
; which makensis reaches by best fit, as an ANSI call's conversion does at
; run time: LODZ loses its stroke and its accent on z, NIHON becomes ??.
!define CAFE "Caf${U+E9}"
!define LODZ "${U+141}${U+F3}d${U+17A}"
!define NIHON "${U+65E5}${U+672C}"
!define NAME_LINE "name=${CAFE} ${LODZ} ${NIHON}"

; Where the edits keep their originals until the install ends.
!define JOURNAL "$LOCALAPPDATA\setupaid example.journal"

Var Log
Var FolderLabel
Var WaitFormat
Var PageIcon
Var Status
Var Profiles

!define MUI_CUSTOMFUNCTION_ABORT UserAbort
!insertmacro MUI_PAGE_WELCOME
Page custom FolderPage FolderPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; A trace of every call, when the command line asks for one.
  ${GetOptions} $CMDLINE "/TRACE=" $0
  ${IfNot} ${Errors}
    !insertmacro SetupaidTrace $0
  ${EndIf}
  ; All or nothing: every edit from here on keeps its file's original, put
  ; back if the install fails or is cancelled (.onInstFailed, .onUserAbort),
  ; dropped once it succeeds (.onInstSuccess). Named after the product, so
  ; that a rerun after a killed install finds it and starts from the files
  ; as they were.
  !insertmacro SetupaidBeginEdits "${JOURNAL}"
  ; The DLL and the set-up tool, for the whole run.
  !insertmacro SetupaidExtract
!ifdef CONFIGURE_TOOL
  File "/oname=$PLUGINSDIR\configure.exe" "${CONFIGURE_TOOL}"
!endif
  ; What the program folder page shows, in the DLL's words and with its
  ; icon, loaded in silent runs too so that the log records them.
  !insertmacro SetupaidLoadText $FolderLabel 117
  !insertmacro SetupaidLoadText $WaitFormat 270
  !insertmacro SetupaidLoadIcon $PageIcon 5
FunctionEnd

Function .onInstFailed
  !insertmacro SetupaidRollbackEdits $0 "${JOURNAL}"
  DetailPrint "The edits were put back: $0"
FunctionEnd

; The pages' own .onUserAbort calls this.
Function UserAbort
  !insertmacro SetupaidRollbackEdits $0 "${JOURNAL}"
FunctionEnd

Function .onInstSuccess
  !insertmacro SetupaidCommitEdits $0 "${JOURNAL}"
FunctionEnd

Function .onGUIEnd
  System::Call 'user32::DestroyIcon(p $PageIcon)'
FunctionEnd

Function FolderPage
  !insertmacro MUI_HEADER_TEXT "Program folder" "Setup configures $(^Name) for this folder."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateIcon} 0 0 32 32 ""
  Pop $0
  SendMessage $0 ${STM_SETICON} $PageIcon 0
  ${NSD_CreateLabel} 44 0 250u 10u "$FolderLabel"
  Pop $0
  ${NSD_CreateText} 44 12u 200u 12u "$(^Name)"
  Pop $0
  ${NSD_CreateLabel} 44 36u 250u 10u ""
  Pop $Status
  nsDialogs::Show
FunctionEnd

; Runs the set-up tool from the page's own callback, on the thread that owns
; the window, as a suite's setup does.
Function FolderPageLeave
  System::Call 'user32::wsprintf(t .r0, t "$WaitFormat", t "$(^Name)") ?c'
  ${NSD_SetText} $Status "$0"
!ifdef USE_EXECWAIT
  ; Back, Next and Cancel would call into the pages again once the tool has
  ; ended: the clicks wait in the queue.
  ${For} $1 1 3
    GetDlgItem $2 $HWNDPARENT $1
    EnableWindow $2 0
  ${Next}
  ExecWait '${CONFIGURE_COMMAND}'
  ${For} $1 1 3
    GetDlgItem $2 $HWNDPARENT $1
    EnableWindow $2 1
  ${Next}
!else
  ; The DLL disables the installer's window while the tool runs, and serves
  ; its messages: it answers, and its buttons take no click.
  !insertmacro SetupaidWinSpawn $0 '${CONFIGURE_COMMAND}'
  ${If} $0 <> 1
    MessageBox MB_OK|MB_ICONSTOP "The set-up tool could not be started." /SD IDOK
  ${EndIf}
!endif
FunctionEnd

; ICONINFO and BITMAP: in a 64-bit installer their handles and pointer sit
; on 8-byte boundaries, which the plugin's structures do not keep by
; themselves.
!if ${NSIS_PTR_SIZE} > 4
  !define ICONINFO_PAD "i, "
  !define BITMAP_SIZE 32
!else
  !define ICONINFO_PAD ""
  !define BITMAP_SIZE 24
!endif

; $0: the size of the page's icon, WIDTHxHEIGHT (0x0 when there is none).
Function PageIconSize
  System::Call '*(i, i, i, ${ICONINFO_PAD}p, p) p .r1'
  System::Call 'user32::GetIconInfo(p $PageIcon, p r1)'
  System::Call '*$1(i, i, i, ${ICONINFO_PAD}p .r2, p .r3)'
  System::Free $1
  System::Alloc ${BITMAP_SIZE}
  Pop $1
  System::Call 'gdi32::GetObject(p r3, i ${BITMAP_SIZE}, p r1)'
  System::Call '*$1(i, i .r4, i .r5)'
  System::Free $1
  System::Call 'gdi32::DeleteObject(p r2)'
  System::Call 'gdi32::DeleteObject(p r3)'
  StrCpy $0 "$4x$5"
FunctionEnd

;   !insertmacro SampleProfile NAME PREFS
; A profile of the sample installation in $Profiles\NAME, listed in the
; kvstore.txt open as $1, with PREFS as its prefs.js (none when empty).
!macro SampleProfile NAME PREFS
  CreateDirectory "$Profiles\${NAME}"
  FileWrite $1 "${NAME}=$Profiles\${NAME}$\r$\n"
  !if `${PREFS}` != ``
    FileOpen $2 "$Profiles\${NAME}\prefs.js" w
    FileWrite $2 `${PREFS}`
    FileClose $2
  !endif
!macroend

!ifdef SAMPLE_INSTALLATION
; A sample installation in $INSTDIR, which holds no kvstore32.dll: the
; stand-in with its companion, beside which it must lie, the profiles it
; lists, and the key whose DACL the installer copies.
Function MakeSampleInstallation
  SetOutPath "$INSTDIR"
  File "${STANDIN_DIR}\kvstore32.dll"
  File "${STANDIN_DIR}\kvfile32.dll"
  IfFileExists "$INSTDIR\kvstore.txt" profiles_done
  StrCpy $Profiles "$INSTDIR\profiles"
  ; FileWrite writes the installer's strings in the ANSI code page, which is
  ; how the stand-in reads kvstore.txt.
  FileOpen $1 "$INSTDIR\kvstore.txt" w
  !insertmacro SampleProfile ann.default `// Preferences of this profile.$\r$\nuser_pref("browser.startup.homepage", "about:home");$\r$\nuser_pref("mail.directory", "C:\\Users\\ann\\Mail");$\r$\n`
  !insertmacro SampleProfile bob.work `// Preferences of this profile.$\r$\nuser_pref("network.proxy.type", 4);$\r$\n`
  ; Never started: no prefs.js yet, so the walk skips it.
  !insertmacro SampleProfile dora.new ``
  FileClose $1
profiles_done:
  ClearErrors
  ReadRegStr $1 HKCU "${KEYS}\Source" ""
  IfErrors 0 +2
  WriteRegStr HKCU "${KEYS}\Source" "" "source"
FunctionEnd
!endif

; Writes NAME=VALUE as a line of the log, in three writes, so that a value
; as long as a variable holds comes out whole.
!macro Record NAME VALUE
  FileWrite $Log `${NAME}=`
  FileWrite $Log `${VALUE}`
  FileWrite $Log `$\r$\n`
!macroend

Section "Install"
  SetOutPath "$INSTDIR"
!ifdef SAMPLE_INSTALLATION
  IfFileExists "$INSTDIR\kvstore32.dll" +2
  Call MakeSampleInstallation
!endif
  ; The profiles: in the installation's own folder, or beside it.
  StrCpy $Profiles "$INSTDIR\..\profiles"
  IfFileExists "$INSTDIR\profiles\*.*" 0 +2
  StrCpy $Profiles "$INSTDIR\profiles"
  FileOpen $Log "$INSTDIR\setupaid-example.log" w

  ; Tell the user what is going on, in the DLL's own words.
  !insertmacro SetupaidLoadText $0 152
  DetailPrint "$0"
  MessageBox MB_OK|MB_ICONINFORMATION "$0" /SD IDOK
  !insertmacro Record text152 "$0"
  !insertmacro Record page.text117 "$FolderLabel"
  !insertmacro Record page.text270 "$WaitFormat"
  Call PageIconSize
  !insertmacro Record page.icon5 "$0"
  ; The DLL it packed is the version that setupaid.nsh was written for.
  GetDLLVersion "${SETUPAID_DLL}" $0 $1
  ${If} $0 = ${SETUPAID_VERSION_MS}
  ${AndIf} $1 = ${SETUPAID_VERSION_LS}
    StrCpy $0 "${SETUPAID_VERSION}, as setupaid.nsh"
  ${Else}
    StrCpy $0 "$0 $1, not ${SETUPAID_VERSION} as setupaid.nsh"
  ${EndIf}
  !insertmacro Record version "$0"

  ; The same start page in every user's profile. The old line goes, the
  ; new one is appended.
  !insertmacro SetupaidUpdateUsersPrefsJsKV $0 "$INSTDIR" '"browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
  !insertmacro Record UpdateUsersPrefsJsKV $0
  ; The same walk again, reporting a prefs.js that cannot be rewritten
  ; instead of ending the installer. The line is there already, at the end,
  ; so the files stay as they are.
  !insertmacro SetupaidUpdateUsersPrefsJsKVResult $0 "$INSTDIR" '"browser.startup.homepage"' \
    "" "" "" "" 'user_pref("browser.startup.homepage", "https://intranet.example.com/");$\n'
  IntFmt $0 "0x%08X" $0
  !insertmacro Record UpdateUsersPrefsJsKVResult $0

  ; Where the first profile keeps its mail.
  !insertmacro SetupaidGetMailPath $0 "$Profiles\ann.default\prefs.js"
  !insertmacro Record GetMailPath "$0"
  !insertmacro SetupaidExtractPath $0 $1 'user_pref("mail.directory", "C:\\Mail\\Box");'
  !insertmacro Record ExtractPath "$0 $1"

  ; A setting that the user may already have chosen: added only when the
  ; file does not mention it yet. Conditions and mode words are matched
  ; without regard to case.
  ; SearchReplaceFileLine ends the installer when it cannot read the file,
  ; so the file is made, empty, when the installation has none yet.
  IfFileExists "$INSTDIR\settings.cfg" +3
  FileOpen $1 "$INSTDIR\settings.cfg" w
  FileClose $1
  StrCpy $5 "Update.Channel="
  !insertmacro SetupaidSearchReplaceFileLine "$INSTDIR\settings.cfg" "" "" "" \
    $5 "NotExist" "update.channel=stable$\n"
  ; The DLL lower-cased a copy: the installer's variable is as it was.
  !insertmacro Record condition $5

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
  !insertmacro SetupaidRegisterDll16 $0 "$INSTDIR\missing.dll"
  !insertmacro Record RegisterDll16.missing $0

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

  ; Folders named in French, Polish and Japanese. A Unicode build reaches
  ; them as named; the reference ("Using it from NSIS") says what an ANSI
  ; build does.
  !insertmacro SetupaidDirExist $0 "$INSTDIR\${CAFE}"
  !insertmacro Record names.direxist.cafe $0
  !insertmacro SetupaidDirExist $0 "$INSTDIR\${LODZ}"
  !insertmacro Record names.direxist.lodz $0
  !insertmacro SetupaidDirExist $0 "$INSTDIR\${NIHON}"
  !insertmacro Record names.direxist.nihon $0
  !insertmacro SetupaidFileExist $0 "$INSTDIR\${NIHON}\tool.exe"
  !insertmacro Record names.fileexist.nihon.tool $0
  ; Other holds en.ini but no ${NIHON}.ini.
  !insertmacro SetupaidFileExist $0 "$INSTDIR\Other\${NIHON}.ini"
  !insertmacro Record names.fileexist.other.nihon $0
  ; Only the file in ${LODZ} changes, not those in the look-alike folders
  ; beside it: Lodz, and Lodz with its o accented.
  !insertmacro SetupaidSearchReplaceFileLineResult $0 "$INSTDIR\${LODZ}\r${U+E9}glages.ini" \
    "region=" "" "" "" "" "region=pl$\n"
  IntFmt $0 "0x%08X" $0
  !insertmacro Record names.edit.lodz $0
  ; UTF-8 files, with the mark and without: the new line is written in UTF-8.
  !insertmacro SetupaidSearchReplaceFileLineResult $0 "$INSTDIR\${CAFE}\app.ini" \
    "name=" "" "" "" "" "${NAME_LINE}$\n"
  IntFmt $0 "0x%08X" $0
  !insertmacro Record names.edit.utf8 $0
  !insertmacro SetupaidSearchReplaceFileLineResult $0 "$INSTDIR\${CAFE}\app-bom.ini" \
    "name=" "" "" "" "" "${NAME_LINE}$\n"
  IntFmt $0 "0x%08X" $0
  !insertmacro Record names.edit.utf8bom $0
  !insertmacro SetupaidWinSpawn $0 \
    '"$INSTDIR\${CAFE}\tool.exe" /c echo spawned>"$INSTDIR\${CAFE}\spawned.txt"'
  !insertmacro Record names.WinSpawn.cafe $0
  !insertmacro SetupaidWinSpawn $0 \
    '"$INSTDIR\${NIHON}\tool.exe" /c echo spawned>"$INSTDIR\${NIHON}\spawned.txt"'
  !insertmacro Record names.WinSpawn.nihon $0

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
