; A test Setup whose uninstaller edits under all or nothing: Setup only
; installs {app} (the DLL, the uninstaller). Its uninstaller, at
; usUninstall, begins the journal in {app}\..\journal, takes the start page
; out of every profile of {app}\..\suite's kvstore32.dll and update.channel
; out of its settings.cfg, and raises an exception when {app}\..\fail-uninstall
; exists; it commits at usPostUninstall, and DeinitializeUninstall rolls
; back what was not committed. Its log records each answer as
; "uninstall-journal-test: NAME=VALUE".

[Setup]
AppName=setupaid uninstall journal test
AppVersion=1.1.0
AppId=setupaid-uninstall-journal-test
DefaultDirName={localappdata}\setupaid uninstall journal test
PrivilegesRequired=lowest
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=uninstall-journal-setup

#include "..\..\integrations\inno\setupaid.iss"

[Code]
procedure Answer(const Name: String; Value: Boolean);
begin
  if Value then
    Log('uninstall-journal-test: ' + Name + '=ok')
  else
    Log('uninstall-journal-test: ' + Name + '=failed');
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Top: String;
begin
  Top := ExtractFileDir(ExpandConstant('{app}'));
  if CurUninstallStep = usUninstall then begin
    Answer('begin', SetupaidBeginEdits(Top + '\journal'));
    Answer('walk', SetupaidUninstallUpdateUsersPrefsJsKV(Top + '\suite',
      'user_pref("browser.startup.homepage"', '', '', '', '', ''));
    Answer('edit', SetupaidUninstallSearchReplaceFileLine(Top + '\suite\settings.cfg',
      'update.channel=', '', '', '', '', ''));
    if FileExists(Top + '\fail-uninstall') then
      RaiseException('a later step of the uninstall failed');
  end;
  if CurUninstallStep = usPostUninstall then
    Answer('commit', SetupaidUninstallCommitEdits);
end;

procedure DeinitializeUninstall;
begin
  Answer('deinitialize', SetupaidUninstallRollbackEdits);
end;
