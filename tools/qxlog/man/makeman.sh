#!/bin/sh
# Makes the qxlog(1) man page from the program's own --help texts with
# help2man: the command's help gives the synopsis and the list of
# subcommands, each subcommand's help a subsection of COMMANDS, and
# qxlog.h2m the sections no help text holds.
#
#   makeman.sh QXLOG QXLOG_H2M OUTPUT
set -eu
qxlog=$1
include=$2
output=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/qxlog-man-XXXXXX")
trap 'rm -rf "$work"' EXIT

commands=$("$qxlog" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
[ -n "$commands" ] || { echo "makeman.sh: $qxlog --help lists no commands" >&2; exit 1; }
version=$("$qxlog" --version | sed -n 's/^qxlog //p')
{
  # Right after the description: a section of its own for the commands.
  echo '[>DESCRIPTION]'
  echo '.SH COMMANDS'
  for c in $commands; do
    echo ".SS \"qxlog $c\""
    # help2man's page of the one subcommand, from its synopsis on, without
    # its section headings.
    help2man --no-info --version-string="$version" --help-option="$c --help" "$qxlog" |
      sed -n '/^\.SH SYNOPSIS/,$p' | sed '/^\.SH SYNOPSIS/d; s/^\.SH .*/.PP/'
  done
  cat "$include"
} > "$work/qxlog.h2m"
help2man --no-info --name="the command-line companion of the qxcommon loggers" \
  --section=1 --include="$work/qxlog.h2m" --output="$output.tmp" "$qxlog"
mv "$output.tmp" "$output"
