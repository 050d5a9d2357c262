#!/bin/sh
# Fills in the placeholders of a configuration of this directory:
#
#   fill.sh TEMPLATE OUTPUT KEY=VALUE...
#
# Every @KEY@ in TEMPLATE, however many stand on one line, becomes VALUE;
# the result is written to OUTPUT. Nothing is written, and the exit status
# is 1, when a KEY is no placeholder of TEMPLATE (a misspelt name) or a
# placeholder is left without a value; 2 for a wrong command line. A VALUE
# is taken as it is (no character in it has a meaning to the script) but may
# not hold a line feed.
set -eu

usage() {
  echo "usage: $0 TEMPLATE OUTPUT KEY=VALUE..." >&2
  exit 2
}
[ "$#" -ge 2 ] || usage
template=$1
output=$2
shift 2
if [ ! -r "$template" ]; then
  echo "$0: cannot read $template" >&2
  exit 1
fi

newline='
'
script=''
for pair in "$@"; do
  case $pair in
    *=*) ;;
    *) echo "$0: $pair is not KEY=VALUE" >&2; usage ;;
  esac
  key=${pair%%=*}
  value=${pair#*=}
  case $key in
    '' | *[!A-Z_]*) echo "$0: $key is not a placeholder name (A-Z and _)" >&2; usage ;;
  esac
  case $value in
    *"$newline"*) echo "$0: the value of $key holds a line feed" >&2; usage ;;
  esac
  if ! grep -q "@$key@" "$template"; then
    echo "$0: $template has no @$key@" >&2
    exit 1
  fi
  # In sed's replacement \, & and the delimiter | have meanings of their own.
  escaped=$(printf '%s\n' "$value" | sed -e 's/[\\&|]/\\&/g')
  script="$script${newline}s|@$key@|$escaped|g"
done

filled=$(mktemp)
trap 'rm -f "$filled"' EXIT
sed -e "$script" "$template" >"$filled"
left=$(grep -o '@[A-Z_][A-Z_]*@' "$filled" | sort -u | tr '\n' ' ')
if [ -n "$left" ]; then
  echo "$0: no value given for ${left% }" >&2
  exit 1
fi
cat "$filled" >"$output"
