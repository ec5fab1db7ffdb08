; An Inno Setup 6 installer that meets the failures a script must not take
; for success, and stops the installation with a message that names the
; call. Build it beside setupaid.iss, in the package's inno folder:
;
;   ISCC.exe failure-example.iss
;
; and run it with /VERYSILENT /SUPPRESSMSGBOXES /LOG=setup.log. It logs each
; answer as "failure-example: NAME=VALUE":
;
; - a call into a DLL that is not there: the script's own declaration of
;   SearchReplaceFileLineResultW from {src}\helpers\setupaid.dll, loaded
;   only when called (delayload), raises an exception, which it catches;
; - every function of setupaid.iss, which answer their failure values when
;   the DLL lacks the export. Built with /DSetupaidDllSource naming a DLL
;   without the exports, each call gives that value;
; - an edit of a settings file that is not there, which the DLL reports.
;
; It meets them as the installation starts, before any file goes in, where
; an exception stops Setup: Setup then ends with exit status 3, and its log
; names the failed calls.
;
; All or nothing: the edits are kept in a journal from ssInstall on, and
; DeinitializeSetup puts back what they changed when Setup did not finish.
; Run with /DIR= naming the folder of an installed suite (its
; kvstore32.dll), the walk edits every profile's prefs.js, and the failure
; after it gives each back byte for byte.

#ifndef OutputName
  #define OutputName "failure-example-setup"
#endif

[Setup]
AppName=setupaid failure example
AppVersion=1.1.0
AppId=setupaid-failure-example
DefaultDirName={localappdata}\setupaid failure example
PrivilegesRequired=lowest
DisableProgramGroupPage=yes
Uninstallable=no
OutputDir=.
OutputBaseFilename={#OutputName}

#define SetupaidNoUninstallDll
#include "setupaid.iss"

[Code]
function HelperSearchReplaceFileLine(FilePath, LineKey, LineCondition, LineConditionMode,
  FileCondition, FileConditionMode, NewLine: String): Integer;
  external 'SearchReplaceFileLineResultW@{src}\helpers\setupaid.dll stdcall setuponly delayload';

var
  Failures: String;

procedure Answer(const Name, Value: String);
begin
  Log('failure-example: ' + Name + '=' + Value);
end;

procedure Failed(const Call: String);
begin
  if Failures <> '' then
    Failures := Failures + ', ';
  Failures := Failures + Call;
end;

procedure MeetTheFailures;
var
  App, Journal: String;
  Code: Integer;
begin
  App := ExpandConstant('{app}');
  // Named after the product, in the installing account's own folder, so that
  // a rerun after a killed Setup finds it.
  Journal := ExpandConstant('{localappdata}\setupaid failure example.journal');
  Answer('journal', Journal);
  SetupaidBeginEdits(Journal);

  try
    Code := HelperSearchReplaceFileLine(App + '\settings.cfg', 'k=', '', '', '', '', 'k=1'#10);
  except
    Log('failure-example: the helper DLL: ' + GetExceptionMessage);
    Code := SETUPAID_E_FAIL;
  end;
  Answer('helper', Format('%.8x', [Code]));
  if Code <> 0 then
    Failed('SearchReplaceFileLineResultW from {src}\helpers\setupaid.dll');

  if not SetupaidSearchReplaceFileLine(App + '\settings.cfg', 'update.channel=', '', '', '',
    '', 'update.channel=stable'#10) then
    Failed('SearchReplaceFileLineResultW (' + Format('%.8x', [SetupaidLastResult]) + ')');
  Answer('edit', Format('%.8x', [SetupaidLastResult]));
  if not SetupaidSearchReplaceFileLineAnsi(App + '\settings.cfg', 'update.channel=', '', '',
    '', '', 'update.channel=stable'#10) then
    Failed('SearchReplaceFileLineResult (' + Format('%.8x', [SetupaidLastResult]) + ')');
  Answer('editAnsi', Format('%.8x', [SetupaidLastResult]));
  if not SetupaidUpdateUsersPrefsJsKV(App, '"browser.startup.homepage"', '', '', '', '',
    'user_pref("browser.startup.homepage", "about:blank");'#10) then
    Failed('UpdateUsersPrefsJsKVResultW (' + Format('%.8x', [SetupaidLastResult]) + ')');
  Answer('walk', Format('%.8x', [SetupaidLastResult]));
  if not SetupaidUpdateUsersPrefsJsKVAnsi(App, '"browser.startup.homepage"', '', '', '', '',
    'user_pref("browser.startup.homepage", "about:blank");'#10) then
    Failed('UpdateUsersPrefsJsKVResult (' + Format('%.8x', [SetupaidLastResult]) + ')');
  Answer('walkAnsi', Format('%.8x', [SetupaidLastResult]));

  // The answers that cannot be taken for success when a call fails.
  Answer('DirExists', IntToStr(Ord(SetupaidDirExists(App))));
  Answer('DirExistsAnsi', IntToStr(Ord(SetupaidDirExistsAnsi(App))));
  Answer('FileExists', IntToStr(Ord(SetupaidFileExists(App + '\*'))));
  Answer('FileExistsAnsi', IntToStr(Ord(SetupaidFileExistsAnsi(App + '\*'))));
  Answer('GetMailPath', SetupaidGetMailPath(App + '\prefs.js'));
  Answer('GetMailPathAnsi', SetupaidGetMailPathAnsi(App + '\prefs.js'));
  Answer('ExtractPath', SetupaidExtractPath('user_pref("x", "y");'));
  Answer('ExtractPathAnsi', SetupaidExtractPathAnsi('user_pref("x", "y");'));
  Answer('WinSpawn', IntToStr(Ord(SetupaidWinSpawn('"' + ExpandConstant('{sys}') +
    '\cmd.exe" /c exit 0'))));
  Answer('WinSpawnAnsi', IntToStr(Ord(SetupaidWinSpawnAnsi('"' + ExpandConstant('{sys}') +
    '\cmd.exe" /c exit 0'))));
  Answer('RegisterDll16', IntToStr(Ord(SetupaidRegisterDll16(ExpandConstant('{sys}') +
    '\kernel32.dll'))));
  Answer('RegisterDll16Ansi', IntToStr(Ord(SetupaidRegisterDll16Ansi(ExpandConstant('{sys}') +
    '\kernel32.dll'))));
  Answer('RegisterDll32', IntToStr(Ord(SetupaidRegisterDll32(ExpandConstant('{sys}') +
    '\kernel32.dll'))));
  Answer('RegisterDll32Ansi', IntToStr(Ord(SetupaidRegisterDll32Ansi(ExpandConstant('{sys}') +
    '\kernel32.dll'))));
  Answer('UpdateRegSecurity', IntToStr(SetupaidUpdateRegSecurity(HKEY_CURRENT_USER,
    'Software\setupaid failure example\Missing', 'Software\setupaid failure example\Target')));
  Answer('UpdateRegSecurityAnsi', IntToStr(SetupaidUpdateRegSecurityAnsi(HKEY_CURRENT_USER,
    'Software\setupaid failure example\Missing', 'Software\setupaid failure example\Target')));
  Answer('RegDeleteNameDefault', IntToStr(SetupaidRegDeleteNameDefault(HKEY_CURRENT_USER,
    'Software\setupaid failure example')));
  Answer('RegDeleteNameDefaultAnsi', IntToStr(SetupaidRegDeleteNameDefaultAnsi(
    HKEY_CURRENT_USER, 'Software\setupaid failure example')));
  Answer('GetTime', IntToStr(SetupaidGetTime));
  Answer('QueryTavrelInstall', IntToStr(Ord(SetupaidQueryTavrelInstall)));

  if Failures <> '' then
    RaiseException('setupaid failure example: these calls failed: ' + Failures);
end;

// An exception stops Setup only before the files go in (ssInstall, exit
// status 3) or as PrepareToInstall's answer (exit status 7); after them
// (ssPostInstall, a file's AfterInstall) Setup reports it and goes on to
// succeed, exit status 0.
procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssInstall then
    MeetTheFailures;
  if CurStep = ssPostInstall then
    SetupaidCommitEdits;
end;

// After a failure, a cancel or a success alike: it puts back only what was
// not committed.
procedure DeinitializeSetup;
begin
  Answer('rollback', IntToStr(Ord(SetupaidRollbackEdits)));
end;
