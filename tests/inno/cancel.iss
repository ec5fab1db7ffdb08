; A test Setup with its pages, for a cancel after the edits: Next on the
; welcome page begins the journal /JOURNAL= names, edits /SUITE='s
; settings.cfg and walks the profiles of its kvstore32.dll
; (NextButtonClick); the Ready page comes next, where the user cancels,
; and DeinitializeSetup rolls back (ssPostInstall would commit). Its log
; records each answer as "cancel-test: NAME=VALUE", and "cancel-test:
; ready" once the Ready page shows.

[Setup]
AppName=setupaid cancel test
AppVersion=1
CreateAppDir=no
Uninstallable=no
PrivilegesRequired=lowest
DisableWelcomePage=no
OutputDir=.
OutputBaseFilename=cancel

#define SetupaidNoUninstallDll
#include AddBackslash(SourcePath) + "..\..\integrations\inno\setupaid.iss"

[Code]
procedure Answer(const Name: String; Value: Boolean);
begin
  if Value then
    Log('cancel-test: ' + Name + '=ok')
  else
    Log('cancel-test: ' + Name + '=failed');
end;

function NextButtonClick(CurPageID: Integer): Boolean;
var
  Suite: String;
begin
  Result := True;
  if CurPageID <> wpWelcome then
    exit;
  Suite := ExpandConstant('{param:SUITE|}');
  Answer('begin', SetupaidBeginEdits(ExpandConstant('{param:JOURNAL|}')));
  Answer('edit', SetupaidSearchReplaceFileLine(Suite + '\settings.cfg', 'update.channel=', '',
    '', '', '', 'update.channel=stable'#10));
  Answer('walk', SetupaidUpdateUsersPrefsJsKV(Suite, 'user_pref("browser.startup.homepage"', '',
    '', '', '', 'user_pref("browser.startup.homepage", "https://intranet.example.com/");'#10));
end;

procedure CurPageChanged(CurPageID: Integer);
begin
  if CurPageID = wpReady then
    Log('cancel-test: ready');
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    Answer('commit', SetupaidCommitEdits);
end;

procedure CancelButtonClick(CurPageID: Integer; var Cancel, Confirm: Boolean);
begin
  Confirm := False;
end;

procedure DeinitializeSetup;
begin
  Answer('deinitialize', SetupaidRollbackEdits);
end;
