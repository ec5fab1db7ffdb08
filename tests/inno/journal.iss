; A test Setup for all or nothing: at ssInstall it begins the journal
; /JOURNAL= names, edits /SUITE='s settings.cfg and walks the profiles of its
; kvstore32.dll, then waits /SLEEP= ms when given and raises an exception
; when /FAIL=1 is given; it commits
; at ssPostInstall, and DeinitializeSetup rolls back what was not committed.
; Its log records each answer as "journal-test: NAME=VALUE".

[Setup]
AppName=setupaid journal test
AppVersion=1.1.0
AppId=setupaid-journal-test
DefaultDirName={localappdata}\setupaid journal test
PrivilegesRequired=lowest
DisableProgramGroupPage=yes
Uninstallable=no
OutputDir=.
OutputBaseFilename=journal-setup

#define SetupaidNoUninstallDll
#include "..\..\integrations\inno\setupaid.iss"

[Code]
procedure Answer(const Name: String; Value: Boolean);
begin
  if Value then
    Log('journal-test: ' + Name + '=ok')
  else
    Log('journal-test: ' + Name + '=failed');
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  Suite: String;
begin
  Suite := ExpandConstant('{param:SUITE|}');
  if CurStep = ssInstall then begin
    Answer('begin', SetupaidBeginEdits(ExpandConstant('{param:JOURNAL|}')));
    Answer('edit', SetupaidSearchReplaceFileLine(Suite + '\settings.cfg', 'update.channel=', '',
      '', '', '', 'update.channel=stable'#10));
    Answer('walk', SetupaidUpdateUsersPrefsJsKV(Suite, 'user_pref("browser.startup.homepage"', '',
      '', '', '', 'user_pref("browser.startup.homepage", "https://intranet.example.com/");'#10));
    if ExpandConstant('{param:SLEEP|}') <> '' then begin
      Log('journal-test: sleeping=yes');
      Sleep(StrToInt(ExpandConstant('{param:SLEEP}')));
    end;
    if ExpandConstant('{param:FAIL|}') <> '' then
      RaiseException('a later step of the install failed');
  end;
  if CurStep = ssPostInstall then
    Answer('commit', SetupaidCommitEdits);
end;

procedure DeinitializeSetup;
begin
  Answer('deinitialize', SetupaidRollbackEdits);
end;
