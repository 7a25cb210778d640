#!/bin/sh
# source_texts.sh MSGEXEC PO OUT: writes the source texts of a PO file to OUT, each followed by
# a NUL byte, the header's empty one left out. wx cannot list a compiled catalog's entries;
# the program reads this list to ask the catalog for each text.
set -eu
"$1" -i "$2" sh -c 'test -z "$MSGEXEC_MSGID" || printf "%s\0" "$MSGEXEC_MSGID"' > "$3.tmp"
mv "$3.tmp" "$3"
