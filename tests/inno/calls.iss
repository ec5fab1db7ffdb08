; The calls that tests/inno/calls_test.sh checks by their effects: a real
; Setup drives the exports through setupaid.iss on the fixtures that the
; test lays out in the folder of setup.exe ({src}), and logs each answer as
; "case: NAME=VALUE". The test compiles it with /DSetupaidDllSource and
; /DStandInDir and runs it with /DIR={src}\app.

[Setup]
AppName=setupaid calls
AppVersion=1
DefaultDirName={src}\app
Uninstallable=no
PrivilegesRequired=lowest
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=calls-setup

#include AddBackslash(SourcePath) + "..\..\integrations\inno\setupaid.iss"

[Files]
Source: "{#StandInDir}\kvstore32.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#StandInDir}\kvfile32.dll"; DestDir: "{app}"; Flags: ignoreversion

[Code]
const
  Keys = 'Software\setupaid inno\Café Ñandú';

procedure Answer(const Name, Value: String);
begin
  Log('case: ' + Name + '=' + Value);
end;

procedure AnswerFlag(const Name: String; Value: Boolean);
begin
  Answer(Name, IntToStr(Ord(Value)));
end;

procedure AnswerEdit(const Name: String; Succeeded: Boolean);
begin
  Answer(Name, IntToStr(Ord(Succeeded)) + ' ' + Format('%.8x', [SetupaidLastResult]));
end;

procedure RunCases;
var
  Src, App, Mode, ModeCopy: String;
  AnsiMode, AnsiModeCopy: AnsiString;
begin
  Src := ExpandConstant('{src}');
  App := ExpandConstant('{app}');
  // The DLL's trace of every call below.
  AnswerFlag('trace', SetupaidTrace(Src + '\trace.log'));

  // A line edit in a folder outside the ANSI code page; the look-alike Lodz
  // beside it is not touched.
  AnswerEdit('edit.lodz', SetupaidSearchReplaceFileLine(Src + '\Łódź\settings.ini', 'city=', '',
    '', '', '', 'city=Łódź 日本'#10));
  // UTF-8 without and with its mark, and UTF-16LE: the new line in each
  // file's own encoding.
  AnswerEdit('edit.utf8', SetupaidSearchReplaceFileLine(Src + '\utf8.ini', 'name=', 'CAFÉ',
    'NotExist', '', '', 'name=José'#10));
  AnswerEdit('edit.utf8bom', SetupaidSearchReplaceFileLine(Src + '\utf8bom.ini', 'name=', '', '',
    '', '', 'name=日本'#10));
  AnswerEdit('edit.utf16', SetupaidSearchReplaceFileLine(Src + '\utf16.ini', 'NAME=', '', '',
    '', '', 'name=日本 Łódź'#10));
  AnswerEdit('edit.missing', SetupaidSearchReplaceFileLine(Src + '\missing\settings.ini', 'k=',
    '', '', '', '', 'k=1'#10));

  // A Pascal string shares its storage with the variables it was assigned
  // to: the call must leave both as they were.
  Mode := 'NOTEXIST';
  ModeCopy := Mode;
  AnswerEdit('alias.edit', SetupaidSearchReplaceFileLine(Src + '\alias.ini', 'k=', 'X', Mode,
    '', '', 'k=2'#10));
  Answer('alias.passed', Mode);
  Answer('alias.copy', ModeCopy);
  Mode := 'NOTEXIST';
  ModeCopy := Mode;
  Answer('alias.raw', IntToStr(SearchReplaceFileLineResultW(Src + '\alias.ini', 'k=', 'X', Mode,
    '', '', 'k=3'#10)));
  Answer('alias.raw.passed', Mode);
  Answer('alias.raw.copy', ModeCopy);
  AnsiMode := 'EXIST';
  AnsiModeCopy := AnsiMode;
  AnswerEdit('alias.ansi', SetupaidSearchReplaceFileLineAnsi(Src + '\alias.ini', 'k=', 'K=',
    AnsiMode, '', '', 'k=4'#10));
  Answer('alias.ansi.passed', AnsiMode);
  Answer('alias.ansi.copy', AnsiModeCopy);

  // The walk through the stand-in installed into {app}, which loads its
  // companion beside it; then a folder without kvstore32.dll.
  SaveStringToFile(App + '\kvstore.txt', 'alpha=' + Src + '\profiles\alpha'#13#10 +
    'beta=' + Src + '\profiles\beta'#13#10, False);
  AnswerEdit('walk', SetupaidUpdateUsersPrefsJsKV(App, '"browser.startup.homepage"', '', '',
    '', '', 'user_pref("browser.startup.homepage", "https://intranet.example.com/");'#10));
  AnswerEdit('walk.nolibrary', SetupaidUpdateUsersPrefsJsKV(Src + '\日本', '"x"', '', '', '',
    '', 'user_pref("x", 1);'#10));

  Answer('mail.jose', SetupaidGetMailPath(Src + '\José\prefs.js'));
  Answer('mail.nihon', SetupaidGetMailPath(Src + '\日本\prefs.js'));
  Answer('mail.missing', SetupaidGetMailPath(Src + '\missing\prefs.js'));
  Answer('extract', SetupaidExtractPath('user_pref("mail.directory", "C:\\José\\日本");'));
  Answer('extract.none', SetupaidExtractPath('user_pref("mail.check_time", 10);'));

  AnswerFlag('fileexist.missing', SetupaidFileExists(Src + '\日本.ini'));
  AnswerFlag('fileexist.present', SetupaidFileExists(Src + '\日本\prefs.js'));
  AnswerFlag('direxist.nihon', SetupaidDirExists(Src + '\日本'));
  AnswerFlag('direxist.missing', SetupaidDirExists(Src + '\日本\missing'));

  AnswerFlag('spawn.nihon', SetupaidWinSpawn('"' + Src + '\日本\tool.exe" /c echo spawned>"' +
    Src + '\日本\spawned.txt"'));
  AnswerFlag('spawn.missing', SetupaidWinSpawn('"' + Src + '\日本\missing.exe"'));

  AnswerFlag('register32', SetupaidRegisterDll32(Src + '\Łódź\component.dll'));
  AnswerFlag('register16', SetupaidRegisterDll16(Src + '\Łódź\component.dll'));
  AnswerFlag('register.missing', SetupaidRegisterDll32(Src + '\Łódź\missing.dll'));

  RegWriteStringValue(HKEY_CURRENT_USER, Keys + '\Target', '', '');
  RegWriteStringValue(HKEY_CURRENT_USER, Keys + '\Target', 'Version', '1.0');
  Answer('regdefault', IntToStr(SetupaidRegDeleteNameDefault(HKEY_CURRENT_USER,
    Keys + '\Target')));
  Answer('regsecurity', IntToStr(SetupaidUpdateRegSecurity(HKEY_CURRENT_USER, Keys + '\Source',
    Keys + '\Target')));
  Answer('regsecurity.missing', IntToStr(SetupaidUpdateRegSecurity(HKEY_CURRENT_USER,
    Keys + '\Missing', Keys + '\Target')));
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    RunCases;
end;
