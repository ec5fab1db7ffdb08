; The line edit an Inno Setup author would write in Pascal, against
; SearchReplaceFileLineResultW, in one Setup: on copies of the same file
; (PARAM /FILE), alternating, /ROUNDS rounds each. The Pascal way loads
; the lines with LoadStringsFromFile, keeps those that do not carry the key,
; adds the new line and writes them with SaveStringsToFile. Each round's
; time goes to the log as "bench: pascal=MS" or "bench: dll=MS", and each
; way's output stays beside the file (.pascal, .dll) for comparison.

[Setup]
AppName=setupaid bench
AppVersion=1
CreateAppDir=no
Uninstallable=no
PrivilegesRequired=lowest
OutputDir=.
OutputBaseFilename=inno-edit-bench

#define SetupaidNoUninstallDll
#include AddBackslash(SourcePath) + "..\integrations\inno\setupaid.iss"

[Code]
function GetTickCount: DWORD;
  external 'GetTickCount@kernel32.dll stdcall';

const
  Key = 'bench.drop.key';
  NewLine = 'user_pref("bench.drop.key", 1);';

function PascalEdit(const Path: String): Boolean;
var
  Lines, Kept: TArrayOfString;
  I, N: Integer;
begin
  Result := LoadStringsFromFile(Path, Lines);
  if not Result then
    Exit;
  SetArrayLength(Kept, GetArrayLength(Lines) + 1);
  N := 0;
  for I := 0 to GetArrayLength(Lines) - 1 do
    if Pos(Key, Lowercase(Lines[I])) = 0 then begin
      Kept[N] := Lines[I];
      N := N + 1;
    end;
  Kept[N] := NewLine;
  SetArrayLength(Kept, N + 1);
  Result := SaveStringsToFile(Path, Kept, False);
end;

procedure Round(const Source, Way: String);
var
  Target: String;
  Start: DWORD;
  Ok: Boolean;
begin
  Target := Source + '.' + Way;
  FileCopy(Source, Target, False);
  Start := GetTickCount;
  if Way = 'pascal' then
    Ok := PascalEdit(Target)
  else
    Ok := SearchReplaceFileLineResultW(Target, Key, '', '', '', '', NewLine + #10) = 0;
  Log('bench: ' + Way + '=' + IntToStr(GetTickCount - Start) + ' ok=' + IntToStr(Ord(Ok)));
end;

function InitializeSetup(): Boolean;
var
  Source: String;
  I, Rounds: Integer;
begin
  Source := ExpandConstant('{param:FILE}');
  Rounds := StrToIntDef(ExpandConstant('{param:ROUNDS|5}'), 5);
  // The first call loads the DLL: not timed.
  SetupaidDirExists(Source);
  for I := 1 to Rounds do begin
    Round(Source, 'pascal');
    Round(Source, 'dll');
  end;
  Result := False;
end;
