#!/bin/sh
# A form from a shell script: formpad -f shows the form of a screen file on
# the terminal (drawing on standard error) and writes the values typed as
# shell assignments on standard output, ending with RETN= and the action.
set -eu
form=$(mktemp)
trap 'rm -f "$form"' EXIT
cat > "$form" <<'EOF'
pop:50,9
title: Who are you?
text:
Name:
Born:
endtext:
detext:12,2,30::NAME:CHAR:N
etext:12,3,10::BORN:DATE
pbutton:28,6:_OK:ok:Y
pbutton:36,6:_Cancel:cancel
EOF
answers=$(formpad -f "$form")
eval "$answers"
if [ "$RETN" = ok ]; then
  printf 'Hello %s, born %s\n' "$NAME" "${BORN-?}"
fi
