# What the shell tests that count their checks share.  Sourced once `work`
# is set; a test whose runs go elsewhere sets run_out, run_err and
# run_shown after it.
#   ok                     a check passed
#   bad WHAT               a check failed: prints "FAIL WHAT"
#   run STATUS COMMAND...  COMMAND, its standard output in $run_out and its
#                          standard error in $run_err; a status other than
#                          STATUS fails, and $run_err is shown (its first
#                          $run_shown bytes, where that is set)
#   err_is TEXT WHAT       the last run's standard error is TEXT, exactly
#   summary [NAME]         "NAME: P passed, F failed"; its status is the
#                          test's: 0 when nothing failed
passed=0 failed=0
run_out=$work/stdout run_err=$work/err run_shown=
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }
run() {
  local want=$1; shift
  "$@" >"$run_out" 2>"$run_err"
  local got=$?
  [ "$got" -eq "$want" ] && ok || {
    bad "$* gave status $got, wanted $want"
    if [ -n "$run_shown" ]; then head -c "$run_shown" "$run_err"; else cat "$run_err"; fi
  }
}
err_is() { [ "$(cat "$run_err")" = "$1" ] && ok || { bad "messages of $2:"; cat "$run_err"; echo "wanted: $1"; }; }
summary() {
  echo "${1:+$1: }$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
