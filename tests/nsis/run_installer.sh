# Sourced by the installer tests. Runs an installer's command line through
# cmd, as a user does, its output into OUT, and answers its exit status.
# Under load, Wine's start of a 64-bit program fails now and then (cmd says
# "ShellExecuteEx failed: Internal error.", error 1359 to the caller); the
# installer has then not run at all, and it is started once more.
run_installer() {  # wine_run prefix out command_line
  local status
  "$1" "$2" cmd /c "$4" >"$3" 2>&1
  status=$?
  if grep -q 'ShellExecuteEx failed: Internal error' "$3"; then
    "$1" "$2" cmd /c "$4" >"$3" 2>&1
    status=$?
  fi
  return "$status"
}
