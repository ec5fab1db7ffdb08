; An Inno Setup 6 installer that uses setupaid.dll the way a suite's setup
; does, and calls every export through setupaid.iss. Build it beside
; setupaid.iss, in the package's inno folder:
;
;   ISCC.exe example.iss
;
; and, elsewhere, with /DSetupaidDllSource=path\to\x86\setupaid.dll and
; /DStandInDir=path\to\stand-in\x86. Run it in any folder, a fresh one too:
;
;   example-setup.exe /VERYSILENT /SUPPRESSMSGBOXES /LOG=setup.log
;     [/DIR=C:\Suite] [/PROFILES=C:\Profiles]
;
; It installs the package's stand-in kvstore32.dll (and its companion
; kvfile32.dll) into {app} and makes the rest of a sample installation
; there when it finds none: a kvstore.txt that lists three profiles under
; PROFILES (default {localappdata}\setupaid example profiles), one of them
; without prefs.js, and a settings.cfg. Then it sets the start page in every
; profile, edits settings.cfg, and calls the other exports, writing each
; answer to Setup's log as "example: NAME=VALUE". An edit that fails is
; told to the user (setupaid.iss logs it). Its uninstaller takes the start page
; out of every profile again (an empty new line) and leaves {app} gone; the
; profiles stay, as users' data do.
;
; The stand-in lists its profiles in kvstore.txt, read in the ANSI code
; page: PROFILES must be a path that the code page holds.

#ifndef StandInDir
  #define StandInDir AddBackslash(SourcePath) + "..\stand-in\x86"
#endif
#ifndef OutputName
  #define OutputName "example-setup"
#endif

[Setup]
AppName=setupaid example
AppVersion=1.1.0
AppId=setupaid-example
DefaultDirName={localappdata}\setupaid example
PrivilegesRequired=lowest
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename={#OutputName}
Compression=lzma2
SolidCompression=yes

#include "setupaid.iss"

[Files]
Source: "{#StandInDir}\kvstore32.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#StandInDir}\kvfile32.dll"; DestDir: "{app}"; Flags: ignoreversion

[UninstallDelete]
; What the installation made itself, and the stand-in's log.
Type: files; Name: "{app}\kvstore.txt"
Type: files; Name: "{app}\kvstore.log"
Type: files; Name: "{app}\settings.cfg"
Type: files; Name: "{app}\spawned.txt"

[Code]
const
  HomeKey = '"browser.startup.homepage"';
  HomeLine = 'user_pref("browser.startup.homepage", "https://intranet.example.com/");';
  ExampleKeys = 'Software\setupaid example';

function ProfilesDir: String;
begin
  Result := ExpandConstant('{param:PROFILES|{localappdata}\setupaid example profiles}');
end;

procedure Answer(const Name, Value: String);
begin
  Log('example: ' + Name + '=' + Value);
end;

procedure AnswerFlag(const Name: String; Value: Boolean);
begin
  Answer(Name, IntToStr(Ord(Value)));
end;

// After the files are in, an exception no longer stops Setup (it reports
// it and ends with exit status 0), so a failed edit is told to the user;
// setupaid.iss has logged the call and its result.
procedure Check(Succeeded: Boolean; const What: String);
begin
  if not Succeeded then
    SuppressibleMsgBox('The installation could not change ' + What + ' (' +
      Format('%.8x', [SetupaidLastResult]) + ').', mbError, MB_OK, IDOK);
end;

// A profile of the sample installation, listed in kvstore.txt, with the
// lines of its prefs.js ('' for a profile without one).
procedure MakeProfile(const Name, Prefs: String);
var
  Dir: String;
begin
  Dir := AddBackslash(ProfilesDir) + Name;
  ForceDirectories(Dir);
  if Prefs <> '' then
    SaveStringToFile(Dir + '\prefs.js', Prefs, False);
  SaveStringToFile(ExpandConstant('{app}\kvstore.txt'), Name + '=' + Dir + #13#10, True);
end;

procedure MakeSampleInstallation;
begin
  if not FileExists(ExpandConstant('{app}\kvstore.txt')) then begin
    MakeProfile('ann.default',
      '// Preferences of this profile.'#13#10 +
      'user_pref("browser.startup.homepage", "about:home");'#13#10 +
      'user_pref("mail.directory", "C:\\Users\\ann\\Mail");'#13#10);
    MakeProfile('bob.work',
      '// Preferences of this profile.'#13#10 +
      'user_pref("network.proxy.type", 4);'#13#10);
    MakeProfile('dora.new', '');
  end;
  if not FileExists(ExpandConstant('{app}\settings.cfg')) then
    SaveStringToFile(ExpandConstant('{app}\settings.cfg'), 'language=en'#13#10, False);
  RegWriteStringValue(HKEY_CURRENT_USER, ExampleKeys + '\Source', '', 'source');
  RegWriteStringValue(HKEY_CURRENT_USER, ExampleKeys + '\Target', '', '');
end;

procedure CallEveryExport;
var
  App, Cfg, AnsiCfg: String;
begin
  App := ExpandConstant('{app}');
  Cfg := App + '\settings.cfg';
  AnsiCfg := Cfg;

  // The same start page in every profile: the old line goes, the new one is
  // appended. A profile without prefs.js is skipped. Again through the ANSI
  // form: the line is there already, so nothing changes.
  Check(SetupaidUpdateUsersPrefsJsKV(App, HomeKey, '', '', '', '', HomeLine + #10),
    'the start page');
  Check(SetupaidUpdateUsersPrefsJsKVAnsi(App, HomeKey, '', '', '', '', HomeLine + #10),
    'the start page (ANSI)');

  // settings.cfg: an update channel, then the language only where it is
  // English (the condition's letter case does not matter).
  Check(SetupaidSearchReplaceFileLine(Cfg, 'update.channel=', '', '', '', '',
    'update.channel=stable'#10), 'settings.cfg');
  Check(SetupaidSearchReplaceFileLineAnsi(AnsiCfg, 'language=', 'EN', 'Exist', '', '',
    'language=en-GB'#10), 'settings.cfg (ANSI)');
  // The ending forms end Setup with exit status 1 when they fail; here they
  // only confirm lines that are there.
  SearchReplaceFileLineW(Cfg, 'update.channel=', '', '', '', '', 'update.channel=stable'#10);
  SearchReplaceFileLine(AnsiCfg, 'update.channel=', '', '', '', '', 'update.channel=stable'#10);
  Answer('UpdateUsersPrefsJsKVW', IntToStr(UpdateUsersPrefsJsKVW(App, HomeKey, '', '', '', '',
    HomeLine + #10)));
  Answer('UpdateUsersPrefsJsKV', IntToStr(UpdateUsersPrefsJsKV(App, HomeKey, '', '', '', '',
    HomeLine + #10)));

  Answer('GetMailPath', SetupaidGetMailPath(ProfilesDir + '\ann.default\prefs.js'));
  Answer('GetMailPathAnsi', SetupaidGetMailPathAnsi(ProfilesDir + '\ann.default\prefs.js'));
  Answer('ExtractPath', SetupaidExtractPath('user_pref("mail.directory", "C:\\Mail\\Box");'));
  Answer('ExtractPathAnsi',
    SetupaidExtractPathAnsi('user_pref("mail.directory", "C:\\Mail\\Box");'));

  AnswerFlag('DirExists.app', SetupaidDirExists(App));
  AnswerFlag('DirExists.missing', SetupaidDirExists(App + '\missing'));
  AnswerFlag('DirExistsAnsi.app', SetupaidDirExistsAnsi(App));
  AnswerFlag('FileExists.kvstore', SetupaidFileExists(App + '\kvstore*.dll'));
  AnswerFlag('FileExists.missing', SetupaidFileExists(App + '\missing.ini'));
  AnswerFlag('FileExistsAnsi.cfg', SetupaidFileExistsAnsi(Cfg));

  AnswerFlag('WinSpawn', SetupaidWinSpawn('"' + ExpandConstant('{sys}') +
    '\cmd.exe" /c echo spawned>"' + App + '\spawned.txt"'));
  AnswerFlag('WinSpawn.missing', SetupaidWinSpawn('"' + App + '\missing.exe"'));
  AnswerFlag('WinSpawnAnsi', SetupaidWinSpawnAnsi('"' + ExpandConstant('{sys}') +
    '\cmd.exe" /c exit 0'));

  // The stand-in has no DllRegisterServer of its own: loading it, with its
  // companion found beside it, is what these show.
  AnswerFlag('RegisterDll32', SetupaidRegisterDll32(App + '\kvstore32.dll'));
  AnswerFlag('RegisterDll32Ansi', SetupaidRegisterDll32Ansi(App + '\kvstore32.dll'));
  AnswerFlag('RegisterDll16.missing', SetupaidRegisterDll16(App + '\missing.dll'));
  AnswerFlag('RegisterDll16Ansi.missing', SetupaidRegisterDll16Ansi(App + '\missing.dll'));

  Answer('RegDeleteNameDefault', IntToStr(SetupaidRegDeleteNameDefault(HKEY_CURRENT_USER,
    ExampleKeys + '\Target')));
  Answer('RegDeleteNameDefaultAnsi', IntToStr(SetupaidRegDeleteNameDefaultAnsi(
    HKEY_CURRENT_USER, ExampleKeys + '\Missing')));
  Answer('UpdateRegSecurity', IntToStr(SetupaidUpdateRegSecurity(HKEY_CURRENT_USER,
    ExampleKeys + '\Source', ExampleKeys + '\Target')));
  Answer('UpdateRegSecurityAnsi', IntToStr(SetupaidUpdateRegSecurityAnsi(HKEY_CURRENT_USER,
    ExampleKeys + '\Missing', ExampleKeys + '\Target')));

  Answer('GetTime', IntToStr(SetupaidGetTime));
  AnswerFlag('QueryTavrelInstall', SetupaidQueryTavrelInstall);
end;

// Whether the DLL installed into {app}, which the uninstaller calls, is the
// version that setupaid.iss was written for.
procedure AnswerVersion;
var
  Version: String;
begin
  if not GetVersionNumbersString(ExpandConstant('{app}\setupaid.dll'), Version) then
    Version := 'unreadable';
  if Version = '{#SetupaidVersion}.0' then
    Answer('version', Version + ', as setupaid.iss')
  else
    Answer('version', Version + ', not {#SetupaidVersion} as setupaid.iss');
end;

// All or nothing: every edit keeps its file's original in a journal named
// after the product, dropped once the install is done, put back by
// DeinitializeSetup when it did not get there (a failure, a cancel); a rerun
// after a killed Setup finds it and starts from the files as they were.
function Journal: String;
begin
  Result := ExpandConstant('{localappdata}\setupaid example.journal');
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then begin
    AnswerVersion;
    MakeSampleInstallation;
    SetupaidBeginEdits(Journal);
    CallEveryExport;
  end;
  if CurStep = ssDone then
    SetupaidCommitEdits;
end;

procedure DeinitializeSetup;
begin
  SetupaidRollbackEdits;
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usUninstall then begin
    // An empty new line only takes the start page out.
    SetupaidUninstallUpdateUsersPrefsJsKV(ExpandConstant('{app}'), HomeKey, '', '', '', '', '');
    SetupaidUninstallSearchReplaceFileLine(ExpandConstant('{app}\settings.cfg'),
      'update.channel=', '', '', '', '', '');
    // Before the uninstaller removes {app}\setupaid.dll, and {app} with it.
    SetupaidUninstallUnloadDll;
    RegDeleteKeyIncludingSubkeys(HKEY_CURRENT_USER, ExampleKeys);
  end;
end;
