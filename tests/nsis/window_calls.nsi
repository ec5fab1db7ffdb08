; The long calls that tests/window_calls_test.sh makes from an NSIS
; installer's own thread: each click on Install on the directory page runs
; the case that $EXEDIR\case.txt names from the page's leave function, logs
; it in $EXEDIR\window.log ("begin NAME depth=D", "end NAME result=R ms=T",
; and "page NAME" as each page shows),
; makes $EXEDIR\done.txt and stays on the page (Abort).
;
; Build: makensis -DOUTFILE=window-calls.exe -DSETUPAID_DLL_SOURCE=DLL window_calls.nsi
; Run:   window-calls.exe SLEEPER_PATH

Unicode true
!addincludedir "..\..\integrations\nsis"
!include "setupaid.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "setupaid window"
OutFile "${OUTFILE}"
InstallDir "$EXEDIR"
RequestExecutionLevel user

Var Case
Var Depth

Page directory "" DirectoryShow DirectoryLeave
Page instfiles

!macro Log TEXT
  FileOpen $9 "$EXEDIR\window.log" a
  FileSeek $9 0 END
  FileWrite $9 `${TEXT}$\r$\n`
  FileClose $9
!macroend

Function .onInit
  !insertmacro SetupaidExtract
  StrCpy $Depth 0
FunctionEnd

Function DirectoryShow
  !insertmacro Log "page directory"
FunctionEnd

Function DirectoryLeave
  FileOpen $0 "$EXEDIR\case.txt" r
  FileRead $0 $Case
  FileClose $0
  IntOp $Depth $Depth + 1
  !insertmacro Log "begin $Case depth=$Depth"
  System::Call 'kernel32::GetTickCount() i .r5'
  ${If} $Case == "spawn"
    ${GetParameters} $1
    !insertmacro SetupaidWinSpawn $2 '"$1" 8000'
  ${ElseIf} $Case == "walk"
    !insertmacro SetupaidUpdateUsersPrefsJsKVResult $2 "$EXEDIR\suite" "key" "" "" "" "" "key=1$\n"
  ${Else}
    StrCpy $1 "$EXEDIR\$Case.txt"
    ${If} $Case == "rewrite"
      StrCpy $1 "$EXEDIR\big.txt"
    ${EndIf}
    !insertmacro SetupaidSearchReplaceFileLineResult $2 "$1" "key" "" "" "" "" "key=1$\n"
  ${EndIf}
  System::Call 'kernel32::GetTickCount() i .r6'
  IntOp $6 $6 - $5
  !insertmacro Log "end $Case result=$2 ms=$6"
  IntOp $Depth $Depth - 1
  FileOpen $0 "$EXEDIR\done.txt" w
  FileClose $0
  Abort
FunctionEnd

Function .onGUIEnd
  !insertmacro Log "installer ends"
FunctionEnd

Section
  !insertmacro Log "page install"
SectionEnd
