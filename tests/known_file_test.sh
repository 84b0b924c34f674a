#!/usr/bin/env bash
# The known file (--known) against files that others may have planted or left, each run of the
# tool in a private network namespace with nothing to answer it: a FIFO, /dev/zero or a folder in
# its place is refused at once; a name too long for the temporary file beside it is refused before
# anything is sent; a hard link planted at a temporary name is never written through; stale
# temporary files of the file are removed at the next start; a root run keeps the file's owner,
# group and mode, and leaves the lock to the user whose file it is.
# Usage: known_file_test.sh DEVICE_SEARCH
set -uo pipefail
tool=$1

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
need_lab unshare setpriv timeout mkfifo stat
isolate=""
find_isolation

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# run ARGS...: the tool for a short run, in its namespace; output in $work/out and $work/err,
# status in $status. A run that hangs is ended at 20 s, with status 124.
run() {
  status=0
  timeout 20 $isolate "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

# Not a regular file: said at once, exit 1, nothing written and nothing sent.
mkfifo "$work/fifo"
mkdir "$work/folder.json"
for case in "fifo:$work/fifo" "zero:/dev/zero" "folder:$work/folder.json"; do
  path=${case#*:}
  [ "${case%%:*}" = zero ] && path=$work/zero && ln -s /dev/zero "$path"
  run -t 0.2 --known "$path"
  [ "$status" -eq 1 ] || fail "${case%%:*}: exit status $status, not 1"
  [ "$(cat "$work/err")" = "device-search: cannot use known devices file '$path': not a regular file; it is left as it is" ] ||
    fail "${case%%:*}: said '$(cat "$work/err")'"
  [ -s "$work/out" ] && fail "${case%%:*}: the run started: $(cat "$work/out")"
done
[ -p "$work/fifo" ] && [ -d "$work/folder.json" ] && [ -L "$work/zero" ] ||
  fail "a refused file was replaced"

# A name that leaves no room for the temporary name beside it: refused before the banner.
long=$work/$(printf 'k%.0s' $(seq 1 248))
run -t 0.2 --known "$long"
[ "$status" -eq 1 ] || fail "long name: exit status $status, not 1"
grep -q "^device-search: cannot use known devices file '$long': name too long for its temporary file (at most [0-9]* bytes here)$" "$work/err" ||
  fail "long name: said '$(cat "$work/err")'"
[ -s "$work/out" ] && fail "long name: the run started: $(cat "$work/out")"
run -t 0.2 --metrics "$long.prom"
[ "$status" -eq 1 ] || fail "long metrics name: exit status $status, not 1"
grep -q "^device-search: cannot write metrics file '$long.prom': name too long" "$work/err" ||
  fail "long metrics name: said '$(cat "$work/err")'"

# A hard link at the temporary name the process would once have used, .NAME.PID.new: the shell's
# process number is the tool's, as it execs the tool.
known=$work/known.json
printf 'victim\n' >"$work/victim"
$isolate sh -c 'ln "$1" "$2/.known.json.$$.new"; exec "$3" -t 0.2 --known "$2/known.json"' \
  sh "$work/victim" "$work" "$tool" >/dev/null 2>&1
[ "$(cat "$work/victim")" = victim ] || fail "a planted hard link was written through: $(head -c 100 "$work/victim")"
jq -e '.devices == []' "$known" >/dev/null 2>&1 || fail "the known file was not written: $(cat "$known")"

# Leftovers of saves that a kill -9 cut short, of this file and old and new form, are removed;
# others' files and files of other names stay.
dead=$(
  sh -c 'echo $$'
)
leftovers=(".known.json.$dead.new" ".known.json.$dead.0123456789abcdef.new" ".known.json.1.fedcba9876543210.new")
kept=(".known.json.$dead.old" ".other.json.$dead.new" ".known.json.x.new" "known.json.$dead.new")
for file in "${leftovers[@]}" "${kept[@]}"; do printf 'partial' >"$work/$file"; done
ln -s "$work/victim" "$work/.known.json.$((dead + 1)).new"
kept+=(".known.json.$((dead + 1)).new")
run -t 0.2 --known "$known"
[ "$status" -eq 3 ] || fail "leftovers: exit status $status, not 3: $(cat "$work/err")"
for file in "${leftovers[@]}"; do
  [ -e "$work/$file" ] && fail "leftover $file was not removed"
done
for file in "${kept[@]}"; do
  [ -e "$work/$file" ] || [ -L "$work/$file" ] || fail "$file, not a leftover of the known file, was removed"
done
[ "$(cat "$work/victim")" = victim ] || fail "a leftover's link target was changed"

# A root run on the file of an ordinary user: the file keeps its owner, group and mode, and the
# user can take the lock afterwards.
mkdir -m 0755 "$work/state"
chown nobody:nogroup "$work/state"
state=$work/state/known.json
printf '{"format":"device-search known devices","version":1,"devices":[\n]}\n' >"$state"
chown nobody:nogroup "$state"
chmod 0640 "$state"
run -t 0.2 --known "$state"
[ "$status" -eq 3 ] || fail "root run: exit status $status: $(cat "$work/err")"
[ "$(stat -c '%U:%G %a' "$state")" = "nobody:nogroup 640" ] ||
  fail "root run: the file is now $(stat -c '%U:%G %a' "$state")"
status=0
timeout 20 $isolate setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$tool" -t 0.2 --known "$state" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "the user's run after root's: exit status $status: $(cat "$work/err")"

[ "$failed" -eq 0 ] && echo "PASS: odd files refused, planted links untouched, leftovers removed, owner kept"
exit "$failed"
