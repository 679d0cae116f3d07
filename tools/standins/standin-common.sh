# Shared by the stand-ins for the Windows programs (sourced, not run).
#
# Every call is recorded as one line in $Q472_STANDIN_LOG (default
# $HOME/q472-standins.log): the program's name, then each argument after a tab.
# A test makes a stand-in fail by naming what it should fail on:
#   Q472_FAIL_POWERSHELL  text the script contains ("*" for every script)
#   Q472_FAIL_REG         value name of a "reg add" ("*" for every call)
#   Q472_FAIL_CMD         "*" for every call
# and Q472_FAIL_CODE gives the exit code of such a failure (default 1).

standin_log() {
  log=${Q472_STANDIN_LOG:-${HOME:-/tmp}/q472-standins.log}
  {
    printf '%s' "$STANDIN_NAME"
    for a in "$@"; do printf '\t%s' "$a"; done
    printf '\n'
  } >>"$log"
}

# standin_fail_if PATTERN SUBJECT: ends the stand-in with the failure code when
# the pattern is "*" or the subject contains it.
standin_fail_if() {
  [ -n "$1" ] || return 0
  case $2 in
    *"$1"*) ;;
    *) [ "$1" = "*" ] || return 0 ;;
  esac
  echo "$STANDIN_NAME: failing on request ($1)" >&2
  exit "${Q472_FAIL_CODE:-1}"
}
