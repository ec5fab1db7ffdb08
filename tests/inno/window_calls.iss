; The long calls that tests/window_calls_test.sh makes from Setup's
; own thread: each click on Next on the welcome page runs the case that
; WORK\case.txt names from NextButtonClick, logs it ("window: begin NAME
; depth=D" and "window: end NAME result=R ms=T"), makes WORK\done.txt and
; stays on the page. Compiled with /DSetupaidDllSource; run with /WORK= the
; folder of the fixtures and /SLEEPER= the program the spawn case runs.

[Setup]
AppName=setupaid window
AppVersion=1
CreateAppDir=no
Uninstallable=no
PrivilegesRequired=lowest
DisableWelcomePage=no
OutputDir=.
OutputBaseFilename=window-calls

#define SetupaidNoUninstallDll
#include AddBackslash(SourcePath) + "..\..\integrations\inno\setupaid.iss"

[Code]
function GetTickCount: DWORD;
  external 'GetTickCount@kernel32.dll stdcall';

var
  Depth: Integer;

function RunCase(const Name, Work: String): Integer;
begin
  if Name = 'small' then
    Result := SearchReplaceFileLineResultW(Work + '\small.txt', 'key', '', '', '', '', 'key=1'#10)
  else if (Name = 'held') or (Name = 'quit') then
    Result := SearchReplaceFileLineResultW(Work + '\' + Name + '.txt', 'key', '', '', '', '',
      'key=1'#10)
  else if Name = 'rewrite' then
    Result := SearchReplaceFileLineResultW(Work + '\big.txt', 'key', '', '', '', '', 'key=1'#10)
  else if Name = 'walk' then
    Result := UpdateUsersPrefsJsKVResultW(Work + '\suite', 'key', '', '', '', '', 'key=1'#10)
  else if Name = 'spawn' then
    Result := WinSpawnW('"' + ExpandConstant('{param:SLEEPER}') + '" 8000')
  else
    Result := -1;
end;

function NextButtonClick(CurPageID: Integer): Boolean;
var
  Work, Name: String;
  Text: AnsiString;
  Start: DWORD;
  Answer: Integer;
begin
  Result := CurPageID <> wpWelcome;
  if Result then
    Exit;
  Work := ExpandConstant('{param:WORK}');
  LoadStringFromFile(Work + '\case.txt', Text);
  Name := Trim(String(Text));
  Depth := Depth + 1;
  Log('window: begin ' + Name + ' depth=' + IntToStr(Depth));
  Start := GetTickCount;
  Answer := RunCase(Name, Work);
  Log('window: end ' + Name + ' result=' + IntToStr(Answer) + ' ms=' +
    IntToStr(GetTickCount - Start));
  Depth := Depth - 1;
  SaveStringToFile(Work + '\done.txt', Name, False);
end;

procedure CurPageChanged(CurPageID: Integer);
begin
  Log('window: page ' + IntToStr(CurPageID));
end;

procedure CancelButtonClick(CurPageID: Integer; var Cancel, Confirm: Boolean);
begin
  Confirm := False;
end;

procedure DeinitializeSetup();
begin
  Log('window: setup ends');
end;
