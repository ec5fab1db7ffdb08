; setupaid.iss: setupaid.dll for Inno Setup 6 scripts.
;
;   #define SetupaidDllSource "path\to\x86\setupaid.dll"   ; optional
;   #include "setupaid.iss"
;
;   [Code]
;   function InitializeSetup(): Boolean;
;   begin
;     Result := SetupaidDirExists(ExpandConstant('{win}'));
;   end;
;
; Inno Setup 6's Setup and uninstaller are 32-bit programs, also in 64-bit
; install mode, so they load the x86 DLL. Without SetupaidDllSource the
; include takes the package's x86\setupaid.dll beside its own folder
; (inno\..\x86\setupaid.dll).
;
; Setup extracts the DLL into {tmp} for the calls made while installing
; (files:), and also installs it into {app} for the uninstaller, which takes
; it from there (uninstallonly) and must unload it before {app} is removed:
; call SetupaidUninstallUnloadDll when the uninstaller's last call is done.
; Define SetupaidNoUninstallDll before the include when the uninstaller
; makes no call (and for a Setup without {app}).
;
; Every declaration is loaded on first use (delayload). A call that cannot
; be made (no DLL, or a DLL without that export) raises an exception in the
; script; the Setupaid... functions below catch it, log it and answer as a
; failure. The functions that edit files log their arguments and result
; with Log (Setup's /LOG file), answer True only on success, and leave the
; result code in SetupaidLastResult: 0, or a negative HRESULT
; (HRESULT_FROM_WIN32 of the Win32 code), or 1 or 2 from the walk, or
; $80004005 (E_FAIL) when the call itself could not be made.
;
; Texts go to the W forms as Inno Setup's own String (UTF-16), which the
; DLL never changes. The ...Ansi functions call the ANSI forms with
; AnsiString, in the ANSI code page, on private copies: those forms
; lower-case their arguments 3 to 6 in place, and an AnsiString shares its
; storage with every variable it was assigned to.
;
; Setup runs [Code] on the wizard's own thread. A call made there (from
; NextButtonClick or a page's event) that may take long, an edit, a walk or
; a spawn, keeps the wizard answering: the DLL serves its messages with the
; wizard disabled until the call returns, as Exec does, so a click meanwhile
; is dropped, never acted on inside the call or after it.
;
; Root keys are the numbers of HKEY_CLASSES_ROOT ($80000000),
; HKEY_CURRENT_USER ($80000001), HKEY_LOCAL_MACHINE ($80000002) and
; HKEY_USERS ($80000003); not HKA or the ...32/...64 forms, which are
; Setup's own.

; The version of setupaid.dll that this include is written for; the DLL's
; file version is the same with a fourth number 0, as GetVersionNumbersString
; gives it ("1.1.0.0"). A script compares them at run time (docs/exports.md,
; "Which version").
#define SetupaidVersion "1.1.0"

#ifndef SetupaidDllSource
  #define SetupaidDllSource AddBackslash(ExtractFileDir(__PATHFILENAME__)) + "..\x86\setupaid.dll"
#endif
#if !FileExists(SetupaidDllSource)
  #error setupaid.iss: no setupaid.dll at SetupaidDllSource; define it with the path of the package's x86\setupaid.dll
#endif

[Files]
Source: "{#SetupaidDllSource}"; DestName: "setupaid.dll"; Flags: dontcopy
#ifndef SetupaidNoUninstallDll
Source: "{#SetupaidDllSource}"; DestDir: "{app}"; DestName: "setupaid.dll"; Flags: ignoreversion
#endif

[Code]
const
  SETUPAID_E_FAIL = $80004005;

var
  SetupaidLastResult: Integer;

// The exports, for Setup. The ending forms (SearchReplaceFileLine,
// UpdateUsersPrefsJsKV and their W forms) end Setup with exit status 1 when
// a file cannot be rewritten, before Setup can clean up: {tmp} stays behind.
// The functions below use the Result forms instead.
procedure SearchReplaceFileLine(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: AnsiString);
  external 'SearchReplaceFileLine@files:setupaid.dll stdcall setuponly delayload';
function UpdateUsersPrefsJsKV(InstallDir, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: AnsiString): Integer;
  external 'UpdateUsersPrefsJsKV@files:setupaid.dll stdcall setuponly delayload';
function QueryTavrelInstall: Integer;
  external 'QueryTavrelInstall@files:setupaid.dll stdcall setuponly delayload';
function direxist(ProbePath: AnsiString): Integer;
  external 'direxist@files:setupaid.dll stdcall setuponly delayload';
function fileexist(ProbePattern: AnsiString): Integer;
  external 'fileexist@files:setupaid.dll stdcall setuponly delayload';
function GetTime: Integer;
  external 'GetTime@files:setupaid.dll stdcall setuponly delayload';
function WinSpawn(CommandLine: AnsiString): Integer;
  external 'WinSpawn@files:setupaid.dll stdcall setuponly delayload';
function ExtractPath(SourceLine: AnsiString; ValueBuffer: AnsiString): Integer;
  external 'ExtractPath@files:setupaid.dll stdcall setuponly delayload';
function GetMailPath(PrefsPath: AnsiString; ValueBuffer: AnsiString): Integer;
  external 'GetMailPath@files:setupaid.dll stdcall setuponly delayload';
function RegisterDll16(ModulePath: AnsiString): Integer;
  external 'RegisterDll16@files:setupaid.dll stdcall setuponly delayload';
function RegisterDll32(ModulePath: AnsiString): Integer;
  external 'RegisterDll32@files:setupaid.dll stdcall setuponly delayload';
function UpdateRegSecurity(RootKey: Integer; SourceSubkey, TargetSubkey: AnsiString): Integer;
  external 'UpdateRegSecurity@files:setupaid.dll stdcall setuponly delayload';
function RegDeleteNameDefault(RootKey: Integer; Subkey: AnsiString): Integer;
  external 'RegDeleteNameDefault@files:setupaid.dll stdcall setuponly delayload';
function SearchReplaceFileLineResult(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: AnsiString): Integer;
  external 'SearchReplaceFileLineResult@files:setupaid.dll stdcall setuponly delayload';
function UpdateUsersPrefsJsKVResult(InstallDir, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: AnsiString): Integer;
  external 'UpdateUsersPrefsJsKVResult@files:setupaid.dll stdcall setuponly delayload';
procedure SearchReplaceFileLineW(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String);
  external 'SearchReplaceFileLineW@files:setupaid.dll stdcall setuponly delayload';
function UpdateUsersPrefsJsKVW(InstallDir, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'UpdateUsersPrefsJsKVW@files:setupaid.dll stdcall setuponly delayload';
function direxistW(ProbePath: String): Integer;
  external 'direxistW@files:setupaid.dll stdcall setuponly delayload';
function fileexistW(ProbePattern: String): Integer;
  external 'fileexistW@files:setupaid.dll stdcall setuponly delayload';
function WinSpawnW(CommandLine: String): Integer;
  external 'WinSpawnW@files:setupaid.dll stdcall setuponly delayload';
function ExtractPathW(SourceLine: String; ValueBuffer: String): Integer;
  external 'ExtractPathW@files:setupaid.dll stdcall setuponly delayload';
function GetMailPathW(PrefsPath: String; ValueBuffer: String): Integer;
  external 'GetMailPathW@files:setupaid.dll stdcall setuponly delayload';
function RegisterDll16W(ModulePath: String): Integer;
  external 'RegisterDll16W@files:setupaid.dll stdcall setuponly delayload';
function RegisterDll32W(ModulePath: String): Integer;
  external 'RegisterDll32W@files:setupaid.dll stdcall setuponly delayload';
function UpdateRegSecurityW(RootKey: Integer; SourceSubkey, TargetSubkey: String): Integer;
  external 'UpdateRegSecurityW@files:setupaid.dll stdcall setuponly delayload';
function RegDeleteNameDefaultW(RootKey: Integer; Subkey: String): Integer;
  external 'RegDeleteNameDefaultW@files:setupaid.dll stdcall setuponly delayload';
function SearchReplaceFileLineResultW(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'SearchReplaceFileLineResultW@files:setupaid.dll stdcall setuponly delayload';
function UpdateUsersPrefsJsKVResultW(InstallDir, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'UpdateUsersPrefsJsKVResultW@files:setupaid.dll stdcall setuponly delayload';

#ifndef SetupaidNoUninstallDll
// The same Result forms for the uninstaller, from {app}.
function SetupaidUninstallEditW(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'SearchReplaceFileLineResultW@{app}\setupaid.dll stdcall uninstallonly delayload';
function SetupaidUninstallWalkW(InstallDir, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'UpdateUsersPrefsJsKVResultW@{app}\setupaid.dll stdcall uninstallonly delayload';
#endif

function RollbackEditsW(JournalFolder: String): Integer;
  external 'RollbackEditsW@files:setupaid.dll stdcall setuponly delayload';
function CommitEditsW(JournalFolder: String): Integer;
  external 'CommitEditsW@files:setupaid.dll stdcall setuponly delayload';
#ifndef SetupaidNoUninstallDll
function SetupaidUninstallRollbackW(JournalFolder: String): Integer;
  external 'RollbackEditsW@{app}\setupaid.dll stdcall uninstallonly delayload';
function SetupaidUninstallCommitW(JournalFolder: String): Integer;
  external 'CommitEditsW@{app}\setupaid.dll stdcall uninstallonly delayload';
#endif

function SetupaidSetEnvironmentVariable(Name, Value: String): Boolean;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';

// Turns the DLL's trace on for Setup's own process: every later call
// appends what it did to Path (or, with 'debugger', sends it to a
// debugger); '' turns it off. A trace holds the install's paths and (cut)
// texts: turn it on for a support case, for instance from a command-line
// option (ExpandConstant('{param:SETUPAIDLOG|}')), not by default. {tmp} goes
// when Setup ends: to keep the trace, name a file elsewhere. False when the
// variable could not be set.
function SetupaidTrace(const Path: String): Boolean;
begin
  Result := SetupaidSetEnvironmentVariable('SETUPAID_LOG', Path);
end;

// A copy of S in storage of its own, which no other variable shares.
function SetupaidPrivateAnsi(const S: AnsiString): AnsiString;
var
  I: Integer;
begin
  SetLength(Result, Length(S));
  for I := 1 to Length(S) do
    Result[I] := S[I];
end;

// A text for the log as a script writes it, a Pascal string literal: ''
// for a quote, #13 and #10 for a return and a line feed. So a key given
// with its quotes, '"browser.startup.homepage"', shows as it was given.
function SetupaidQuoted(const S: String): String;
var
  I: Integer;
  Open: Boolean;
begin
  Result := '';
  Open := False;
  for I := 1 to Length(S) do
    if (S[I] = #10) or (S[I] = #13) then begin
      if Open then
        Result := Result + '''';
      Open := False;
      Result := Result + '#' + IntToStr(Ord(S[I]));
    end else begin
      if not Open then
        Result := Result + '''';
      Open := True;
      if S[I] = '''' then
        Result := Result + ''''''
      else
        Result := Result + S[I];
    end;
  if Open then
    Result := Result + ''''
  else if Result = '' then
    Result := '''''';
end;

function SetupaidCode(Code: Integer): String;
begin
  if Code < 0 then
    Result := IntToStr(Code) + ' ($' + Format('%.8x', [Code]) + ')'
  else
    Result := IntToStr(Code);
end;

// Logs a call that could not be made and answers its failure value.
function SetupaidCallFailed(const Call: String): Integer;
begin
  Log('setupaid: ' + Call + ' could not be called: ' + GetExceptionMessage);
  Result := SETUPAID_E_FAIL;
end;

function SetupaidEditArguments(const Path, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): String;
begin
  Result := '(' + SetupaidQuoted(Path) + ', ' + SetupaidQuoted(LineKey) + ', ' +
    SetupaidQuoted(LineCondition) + ', ' + SetupaidQuoted(LineConditionMode) + ', ' +
    SetupaidQuoted(FileCondition) + ', ' + SetupaidQuoted(FileConditionMode) + ', ' +
    SetupaidQuoted(NewLine) + ')';
end;

// Logs an edit or walk and its result; True when the result is 0.
function SetupaidReport(const Call, Arguments: String; Code: Integer): Boolean;
begin
  SetupaidLastResult := Code;
  Result := Code = 0;
  if Result then
    Log('setupaid: ' + Call + Arguments + ' = 0')
  else
    Log('setupaid: ' + Call + Arguments + ' FAILED: ' + SetupaidCode(Code));
end;

var
  // The journal of SetupaidBeginEdits, until a commit or a rollback.
  SetupaidJournal: String;

// All or nothing: call SetupaidBeginEdits at ssInstall, before the first
// edit, SetupaidCommitEdits once the install finished (ssPostInstall), and
// SetupaidRollbackEdits from DeinitializeSetup (it does nothing after a
// commit) and from the script's own failure path:
//
//   procedure CurStepChanged(CurStep: TSetupStep);
//   begin
//     if CurStep = ssInstall then
//       SetupaidBeginEdits(ExpandConstant('{localappdata}\Suite.setupaid-journal'));
//     if CurStep = ssPostInstall then
//       SetupaidCommitEdits;
//   end;
//   procedure DeinitializeSetup;
//   begin
//     SetupaidRollbackEdits;
//   end;
//
// Sets SETUPAID_JOURNAL in Setup's own process, so that every later edit
// (each profile of the walk too) first keeps the file's original (bytes,
// DACL, attributes) in the folder Journal, a full path. Only Journal itself
// is made, with a DACL of the installing account, SYSTEM and the
// Administrators; its parent must exist. An edit fails, changing nothing,
// when Journal is a link, another account's folder, or a file. Name it after
// the product, outside {tmp} (which goes when Setup ends) and in a folder
// that only the installing account can change, and keep the name in every
// version: a rerun after a killed Setup then finds it, and its first edit
// puts back what the killed install changed. False when the variable could
// not be set.
function SetupaidBeginEdits(const Journal: String): Boolean;
begin
  SetupaidJournal := Journal;
  Result := SetupaidSetEnvironmentVariable('SETUPAID_JOURNAL', Journal);
  Log('setupaid: edits kept in ' + Journal);
end;

// Ends the keeping with Call on the journal; nothing to do without one.
function SetupaidEndEdits(const Call: String; Restore, Uninstall: Boolean): Boolean;
var
  Code: Integer;
  Journal: String;
begin
  Result := True;
  Journal := SetupaidJournal;
  if Journal = '' then
    exit;
  SetupaidJournal := '';
  SetupaidSetEnvironmentVariable('SETUPAID_JOURNAL', '');
  try
    if Uninstall then begin
#ifndef SetupaidNoUninstallDll
      if Restore then
        Code := SetupaidUninstallRollbackW(Journal)
      else
        Code := SetupaidUninstallCommitW(Journal);
#else
      Code := SETUPAID_E_FAIL;
#endif
    end else if Restore then
      Code := RollbackEditsW(Journal)
    else
      Code := CommitEditsW(Journal);
  except
    Code := SetupaidCallFailed(Call);
  end;
  Result := SetupaidReport(Call, '(' + SetupaidQuoted(Journal) + ')', Code);
end;

// Puts back every file that the edits since SetupaidBeginEdits changed,
// newest first, byte for byte with its DACL and attributes, and removes the
// journal. True when all came back (or nothing was kept, or the edits were
// committed); the log names the result.
function SetupaidRollbackEdits: Boolean;
begin
  Result := SetupaidEndEdits('RollbackEditsW', True, False);
end;

// Keeps the edits: drops the originals and removes the journal.
function SetupaidCommitEdits: Boolean;
begin
  Result := SetupaidEndEdits('CommitEditsW', False, False);
end;

#ifndef SetupaidNoUninstallDll
// The same for the uninstaller's edits, through the DLL in {app}: begin
// with SetupaidBeginEdits at usUninstall, commit at usPostUninstall, roll
// back from DeinitializeUninstall.
function SetupaidUninstallRollbackEdits: Boolean;
begin
  Result := SetupaidEndEdits('RollbackEditsW', True, True);
end;

// At usPostUninstall the uninstaller has tried to remove {app}\setupaid.dll,
// which the edits held loaded: once the commit is done it goes, and {app}
// with it when nothing else is left there.
function SetupaidUninstallCommitEdits: Boolean;
begin
  Result := SetupaidEndEdits('CommitEditsW', False, True);
  UnloadDLL(ExpandConstant('{app}\setupaid.dll'));
  if DeleteFile(ExpandConstant('{app}\setupaid.dll')) then
    RemoveDir(ExpandConstant('{app}'));
end;
#endif

// Drops the lines of FilePath that carry LineKey and appends NewLine, plainly
// or under a line or file condition (SearchReplaceFileLineResultW). True when
// the file was rewritten or needed no change; on failure the file is as it
// was.
function SetupaidSearchReplaceFileLine(const FilePath, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: String): Boolean;
var
  Code: Integer;
begin
  try
    Code := SearchReplaceFileLineResultW(FilePath, LineKey, LineCondition, LineConditionMode,
      FileCondition, FileConditionMode, NewLine);
  except
    Code := SetupaidCallFailed('SearchReplaceFileLineResultW');
  end;
  Result := SetupaidReport('SearchReplaceFileLineResultW', SetupaidEditArguments(FilePath,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

// The same through the ANSI form, for texts matched as bytes of the ANSI code
// page in a file without a byte order mark.
function SetupaidSearchReplaceFileLineAnsi(const FilePath, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: AnsiString): Boolean;
var
  Code: Integer;
begin
  try
    Code := SearchReplaceFileLineResult(FilePath, LineKey, SetupaidPrivateAnsi(LineCondition),
      SetupaidPrivateAnsi(LineConditionMode), SetupaidPrivateAnsi(FileCondition),
      SetupaidPrivateAnsi(FileConditionMode), NewLine);
  except
    Code := SetupaidCallFailed('SearchReplaceFileLineResult');
  end;
  Result := SetupaidReport('SearchReplaceFileLineResult', SetupaidEditArguments(FilePath,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

// The same edit in the prefs.js of every profile that InstallDir's
// kvstore32.dll lists (UpdateUsersPrefsJsKVResultW). True when the walk ran
// to its end and no profile failed; a failed profile is left as it was and
// the others are still edited. A missing kvstore32.dll is a failure.
function SetupaidUpdateUsersPrefsJsKV(const InstallDir, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: String): Boolean;
var
  Code: Integer;
begin
  try
    Code := UpdateUsersPrefsJsKVResultW(InstallDir, LineKey, LineCondition, LineConditionMode,
      FileCondition, FileConditionMode, NewLine);
  except
    Code := SetupaidCallFailed('UpdateUsersPrefsJsKVResultW');
  end;
  Result := SetupaidReport('UpdateUsersPrefsJsKVResultW', SetupaidEditArguments(InstallDir,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

function SetupaidUpdateUsersPrefsJsKVAnsi(const InstallDir, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: AnsiString): Boolean;
var
  Code: Integer;
begin
  try
    Code := UpdateUsersPrefsJsKVResult(InstallDir, LineKey, SetupaidPrivateAnsi(LineCondition),
      SetupaidPrivateAnsi(LineConditionMode), SetupaidPrivateAnsi(FileCondition),
      SetupaidPrivateAnsi(FileConditionMode), NewLine);
  except
    Code := SetupaidCallFailed('UpdateUsersPrefsJsKVResult');
  end;
  Result := SetupaidReport('UpdateUsersPrefsJsKVResult', SetupaidEditArguments(InstallDir,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

// Whether the path names an existing file or directory (direxistW).
function SetupaidDirExists(const ProbePath: String): Boolean;
begin
  try
    Result := direxistW(ProbePath) = 1;
  except
    SetupaidCallFailed('direxistW');
    Result := False;
  end;
end;

function SetupaidDirExistsAnsi(const ProbePath: AnsiString): Boolean;
begin
  try
    Result := direxist(ProbePath) = 1;
  except
    SetupaidCallFailed('direxist');
    Result := False;
  end;
end;

// Whether the path or pattern matches a plain or hidden file, or a hidden
// directory (fileexistW).
function SetupaidFileExists(const ProbePattern: String): Boolean;
begin
  try
    Result := fileexistW(ProbePattern) = 1;
  except
    SetupaidCallFailed('fileexistW');
    Result := False;
  end;
end;

function SetupaidFileExistsAnsi(const ProbePattern: AnsiString): Boolean;
begin
  try
    Result := fileexist(ProbePattern) = 1;
  except
    SetupaidCallFailed('fileexist');
    Result := False;
  end;
end;

// True for about one machine in five: install the Tavrel component.
function SetupaidQueryTavrelInstall: Boolean;
begin
  try
    Result := QueryTavrelInstall = 1;
  except
    SetupaidCallFailed('QueryTavrelInstall');
    Result := False;
  end;
end;

// Seconds since 1970-01-01 00:00:00 UTC, or -1.
function SetupaidGetTime: Integer;
begin
  try
    Result := GetTime;
  except
    SetupaidCallFailed('GetTime');
    Result := -1;
  end;
end;

// Runs CommandLine and waits for it while Setup's windows keep answering
// (WinSpawnW); the wizard is disabled meanwhile, as Exec disables it, so
// that a click runs no page code inside the wait or after it. True once it
// has ended; False when it cannot be started.
function SetupaidWinSpawn(const CommandLine: String): Boolean;
begin
  try
    Result := WinSpawnW(CommandLine) = 1;
  except
    SetupaidCallFailed('WinSpawnW');
    Result := False;
  end;
  Log('setupaid: WinSpawnW(' + SetupaidQuoted(CommandLine) + ') ran: ' + IntToStr(Ord(Result)));
end;

function SetupaidWinSpawnAnsi(const CommandLine: AnsiString): Boolean;
begin
  try
    Result := WinSpawn(SetupaidPrivateAnsi(CommandLine)) = 1;
  except
    SetupaidCallFailed('WinSpawn');
    Result := False;
  end;
end;

// The quoted value after the first comma of a preference line, a doubled
// backslash becoming one; '' when there is none.
function SetupaidExtractPath(const SourceLine: String): String;
var
  Buffer: String;
  Count: Integer;
begin
  // The value is never longer than its line.
  Buffer := StringOfChar(#0, Length(SourceLine) + 1);
  try
    Count := ExtractPathW(SourceLine, Buffer);
  except
    SetupaidCallFailed('ExtractPathW');
    Count := 0;
  end;
  Result := Copy(Buffer, 1, Count);
end;

function SetupaidExtractPathAnsi(const SourceLine: AnsiString): AnsiString;
var
  Buffer: AnsiString;
  Count: Integer;
begin
  Buffer := StringOfChar(#0, Length(SourceLine) + 1);
  try
    Count := ExtractPath(SourceLine, Buffer);
  except
    SetupaidCallFailed('ExtractPath');
    Count := 0;
  end;
  Result := Copy(Buffer, 1, Count);
end;

// The mail directory that a preferences file records, or ''.
function SetupaidGetMailPath(const PrefsPath: String): String;
var
  Buffer: String;
begin
  // GetMailPathW writes at most 4094 units and a zero.
  Buffer := StringOfChar(#0, 4095);
  try
    GetMailPathW(PrefsPath, Buffer);
  except
    SetupaidCallFailed('GetMailPathW');
  end;
  Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
end;

function SetupaidGetMailPathAnsi(const PrefsPath: AnsiString): AnsiString;
var
  Buffer: AnsiString;
begin
  Buffer := StringOfChar(#0, 4095);
  try
    GetMailPath(PrefsPath, Buffer);
  except
    SetupaidCallFailed('GetMailPath');
  end;
  Result := Copy(Buffer, 1, Pos(#0, Buffer) - 1);
end;

// Loads a component and calls its DllRegisterServer (RegisterDll16W, or
// RegisterDll32W, which also finds its own DLLs beside it). True when it
// was loaded; the registration's own result is not reported.
function SetupaidRegisterDll16(const ModulePath: String): Boolean;
begin
  try
    Result := RegisterDll16W(ModulePath) = 0;
  except
    SetupaidCallFailed('RegisterDll16W');
    Result := False;
  end;
end;

function SetupaidRegisterDll16Ansi(const ModulePath: AnsiString): Boolean;
begin
  try
    Result := RegisterDll16(ModulePath) = 0;
  except
    SetupaidCallFailed('RegisterDll16');
    Result := False;
  end;
end;

function SetupaidRegisterDll32(const ModulePath: String): Boolean;
begin
  try
    Result := RegisterDll32W(ModulePath) = 0;
  except
    SetupaidCallFailed('RegisterDll32W');
    Result := False;
  end;
end;

function SetupaidRegisterDll32Ansi(const ModulePath: AnsiString): Boolean;
begin
  try
    Result := RegisterDll32(ModulePath) = 0;
  except
    SetupaidCallFailed('RegisterDll32');
    Result := False;
  end;
end;

// Gives RootKey\TargetSubkey the DACL of RootKey\SourceSubkey. Returns 0 or
// the Win32 code of the step that failed (126 when the call could not be
// made).
function SetupaidUpdateRegSecurity(RootKey: Integer; const SourceSubkey,
  TargetSubkey: String): Integer;
begin
  try
    Result := UpdateRegSecurityW(RootKey, SourceSubkey, TargetSubkey);
  except
    SetupaidCallFailed('UpdateRegSecurityW');
    Result := 126;
  end;
end;

function SetupaidUpdateRegSecurityAnsi(RootKey: Integer; const SourceSubkey,
  TargetSubkey: AnsiString): Integer;
begin
  try
    Result := UpdateRegSecurity(RootKey, SourceSubkey, TargetSubkey);
  except
    SetupaidCallFailed('UpdateRegSecurity');
    Result := 126;
  end;
end;

// Deletes the default value of RootKey\Subkey when it is an empty string.
// Returns 0 or the Win32 code of the step that failed (126 when the call
// could not be made).
function SetupaidRegDeleteNameDefault(RootKey: Integer; const Subkey: String): Integer;
begin
  try
    Result := RegDeleteNameDefaultW(RootKey, Subkey);
  except
    SetupaidCallFailed('RegDeleteNameDefaultW');
    Result := 126;
  end;
end;

function SetupaidRegDeleteNameDefaultAnsi(RootKey: Integer; const Subkey: AnsiString): Integer;
begin
  try
    Result := RegDeleteNameDefault(RootKey, Subkey);
  except
    SetupaidCallFailed('RegDeleteNameDefault');
    Result := 126;
  end;
end;

#ifndef SetupaidNoUninstallDll
// SetupaidSearchReplaceFileLine for the uninstaller, with {app}'s DLL.
function SetupaidUninstallSearchReplaceFileLine(const FilePath, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: String): Boolean;
var
  Code: Integer;
begin
  try
    Code := SetupaidUninstallEditW(FilePath, LineKey, LineCondition, LineConditionMode,
      FileCondition, FileConditionMode, NewLine);
  except
    Code := SetupaidCallFailed('SearchReplaceFileLineResultW');
  end;
  Result := SetupaidReport('SearchReplaceFileLineResultW', SetupaidEditArguments(FilePath,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

// SetupaidUpdateUsersPrefsJsKV for the uninstaller, with {app}'s DLL.
function SetupaidUninstallUpdateUsersPrefsJsKV(const InstallDir, LineKey, LineCondition,
  LineConditionMode, FileCondition, FileConditionMode, NewLine: String): Boolean;
var
  Code: Integer;
begin
  try
    Code := SetupaidUninstallWalkW(InstallDir, LineKey, LineCondition, LineConditionMode,
      FileCondition, FileConditionMode, NewLine);
  except
    Code := SetupaidCallFailed('UpdateUsersPrefsJsKVResultW');
  end;
  Result := SetupaidReport('UpdateUsersPrefsJsKVResultW', SetupaidEditArguments(InstallDir,
    LineKey, LineCondition, LineConditionMode, FileCondition, FileConditionMode, NewLine), Code);
end;

// Unloads {app}'s DLL, so that the uninstaller can remove it and {app}.
// Call it after the uninstaller's last call, at usUninstall at the latest.
procedure SetupaidUninstallUnloadDll;
begin
  UnloadDLL(ExpandConstant('{app}\setupaid.dll'));
end;
#endif
