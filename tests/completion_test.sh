#!/usr/bin/env bash
# The bash completion as built from the option table, sourced into a plain bash (no
# bash-completion package) and driven as bash drives it: COMP_WORDS and COMP_CWORD set, the
# function that `complete -p` names called. Options are those --help lists; after -i, the
# interfaces of the shell's own network namespace; after --known, --metrics and --target-file,
# files; after an option that takes a number, nothing at all; elsewhere, host names. Runs in a
# private network namespace of its own, whose interfaces it knows.
# Usage: completion_test.sh COMPLETION_SCRIPT DEVICE_SEARCH
set -u
script=$1
tool=$2

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
if [ -z "${COMPLETION_TEST_ISOLATED:-}" ]; then
  isolate=""
  find_isolation
  COMPLETION_TEST_ISOLATED=1 exec $isolate bash "$0" "$@"
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Interfaces beside the loopback where the kernel can make them.
interfaces="lo"
if ip link add dsc0 type veth peer name dsc1 2>/dev/null; then
  interfaces="dsc0 dsc1 lo"
fi
mkdir "$dir/files" "$dir/files/alpine"
touch "$dir/files/alpha.json" "$dir/files/beta"
printf '203.0.113.20 camera.site2.example far-camera\n' >"$dir/hosts"
export HOSTFILE=$dir/hosts
# --help opens no socket. Its option lines: "  -t, --timeout SECONDS ..." or "      --mac ...".
options=$("$tool" --help | sed -nE 's/^  (-[A-Za-z]), (--[a-z-]+).*/\1 \2/p; s/^      (--[a-z-]+).*/\1/p' |
  tr ' ' '\n' | sort | tr '\n' ' ')
options=${options% }
[ -n "$options" ] || fail "no options in --help"

# shellcheck source=/dev/null
. "$script" || fail "the script does not load"
registered=$(complete -p device-search 2>&1)
# Without -o default or bashdefault: where the function offers nothing, bash offers no files.
[ "$registered" = "complete -F _device_search device-search" ] ||
  fail "registered as '$registered'"
function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")

# offered WORD...: what completing the last WORD offers, sorted, on one line. The words are split
# as bash splits them, at = too.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=(unset)
  (
    set -u
    cd "$dir/files" && "$function" device-search "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" &&
      printf '%s\n' "${COMPREPLY[@]}"
  ) | sort | tr '\n' ' ' | sed 's/ $//'
}

# Each case: what is offered, a bar, then the words (a trailing blank is an empty word).
while IFS='|' read -r expected words; do
  read -r -a split <<<"$words"
  [[ $words == *' ' ]] && split+=("")
  got=$(offered device-search "${split[@]}")
  [ "$got" = "$expected" ] || fail "'device-search $words': offered '$got', expected '$expected'"
done <<CASES
$options|-
--timeout --timestamps|--ti
--json|-t 5 --j
--all-interfaces|--known alpha.json --al
$interfaces|-i 
lo|--interface l
$interfaces|--interface = 
-ilo|-il
alpha.json alpine|--known al
alpha.json alpine beta|--metrics 
alpha.json alpine|--metrics = al
--target-file=alpha.json --target-file=alpine|--target-file=al
|-t 
|--timeout = 
|--limit 1
|--gone-after 
|--rate 
|-t5
|--json = 
camera.site2.example|cam
far-camera|-j far
|-- -
camera.site2.example|-- -t cam
CASES

[ "$failed" -eq 0 ] && echo "PASS: bash completes options, interfaces, files and targets, and no numbers"
exit "$failed"
