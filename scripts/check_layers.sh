#!/bin/bash
# Checks the structure `make test` keeps (run as the CTest test layer_check):
#
#  1. Layers. A library whose CMakeLists.txt declares the order of its
#     folders, lowest first, as set(<name>_layers a b c) (vurn/ always,
#     interp/ once it declares one), is built in layers: a file includes
#     headers of its own folder and of folders before it in that list, never
#     of a folder after it or of one the list does not name. The public
#     headers at vurn/'s top (l_*.h) include no folder, and vurn/ includes
#     nothing of the programs above it.
#  2. Packets. In vurn/ only command engines take the packet: a function
#     taking a vurn_packet& is declared or defined only in an engine file,
#     one that has an engine (a function void f(vurn_packet&), the shape of
#     the command table's engines), in client/ (which builds the packets),
#     in the packet helpers engines report through (engine/result.*,
#     engine/engine_error.*) or in the public headers.
#  3. Comments. A path a comment names (vurn/..., interp/..., tests/...,
#     tools/...) exists.
#  4. Opens. In vurn/, interp/, tools/ and tapeload/ a file of the data tree
#     is opened only through vurn/host/tree_open.h. Every other open (the
#     host's open, openat and fopen, file streams, and the wrappers around
#     them) says why it opens no such file: the words "outside the data
#     tree" stand in a comment on its line or on one of the six lines
#     above it. An open of a literal path ("/dev/null") needs none, and
#     vurn/host/, where the opens are made, is not read.
#
#   check_layers.sh [SOURCE_DIR]     (default: the checkout holding this script)
# Prints one line per fault and exits 1 when there is any, else 0.
set -u

src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$src" || exit 2

faults=0
fault() {
  echo "$*"
  faults=$((faults + 1))
}

# The folder order a library declares: the words of its set(<name>_layers
# ...), which may span lines; nothing when it declares none.
layers_of() {
  [ -f "$1/CMakeLists.txt" ] || return 0
  awk '
    !inside && /^[[:space:]]*set\([A-Za-z0-9_]*layers[[:space:]]/ { inside = 1; sub(/^[^(]*\([A-Za-z0-9_]*layers/, "") }
    inside { line = $0; sub(/#.*/, "", line); done = sub(/\).*/, "", line); printf "%s ", line; if (done) exit }
  ' "$1/CMakeLists.txt"
}

# The position of folder $2 in the order $1 (0 for the lowest), -1 when absent.
position() {
  local i=0 f
  for f in $1; do
    [ "$f" = "$2" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}

sources_of() { find "$@" -type f \( -name '*.h' -o -name '*.cc' \) 2>/dev/null | sort; }

# ---- 1. Layers -----------------------------------------------------------------

check_layers() {
  local lib=$1 order=$2 file rel folder own line target g there
  for file in $(sources_of "$lib"); do
    rel=${file#"$lib"/}
    folder=${rel%%/*}
    [ "$folder" = "$rel" ] && folder=""
    while IFS=: read -r line target; do
      g=${target#"$lib"/}
      if [ "$g" = "$target" ]; then
        # Another library or program: vurn/ lies below every one of them.
        [ "$lib" = vurn ] && fault "$file:$line: includes $target: vurn/ includes nothing above it"
        continue
      fi
      g=${g%%/*}
      [ "$g" = "${target#"$lib"/}" ] && continue  # a header at the library's top
      if [ -z "$folder" ]; then
        case $rel in
          l_*.h) fault "$file:$line: includes $target: a public header includes no folder" ;;
        esac
        continue
      fi
      own=$(position "$order" "$folder")
      there=$(position "$order" "$g")
      if [ "$own" -lt 0 ]; then
        fault "$file: its folder $lib/$folder/ is not in the order of $lib/CMakeLists.txt"
        break
      elif [ "$there" -lt 0 ]; then
        fault "$file:$line: includes $target: $lib/$g/ is not in the order of $lib/CMakeLists.txt"
      elif [ "$there" -gt "$own" ]; then
        fault "$file:$line: includes $target: $lib/$g/ lies above $lib/$folder/"
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
  done
}

# ---- 2. Packets ----------------------------------------------------------------

# The code of a C++ file without comments and string literals, line for line.
code_only() {
  sed -E -e 's/"([^"\\]|\\.)*"/""/g' -e 's#//.*##' "$1"
}

check_packets() {
  local file rel where
  for file in $(sources_of vurn); do
    rel=${file#vurn/}
    case $rel in
      l_*.h | client/* | engine/result.* | engine/engine_error.*) continue ;;
    esac
    where=$(code_only "$file" | grep -nE 'vurn_packet[[:space:]]*&' | head -1 | cut -d: -f1)
    [ -n "$where" ] || continue
    code_only "$file" | grep -qE '^[[:space:]]*void[[:space:]]+[A-Za-z0-9_]+[[:space:]]*\([[:space:]]*vurn_packet[[:space:]]*&[[:space:]]*[A-Za-z0-9_]*[[:space:]]*\)' &&
      continue
    fault "$file:$where: takes a vurn_packet& outside an engine file"
  done
}

# ---- 3. Comments ---------------------------------------------------------------

# Prints "line:path" for every path a comment of the file names.
comment_paths() {
  local file=$1
  case $file in
    *.h | *.cc) sed -E -e 's/"([^"\\]|\\.)*"/""/g' "$file" | awk '{ i = index($0, "//"); print (i ? substr($0, i + 2) : "") }' ;;
    *) sed -E -e 's/"([^"\\]|\\.)*"/""/g' "$file" | awk '{ i = match($0, /(^|[[:space:]])#/); print (i ? substr($0, i + RLENGTH) : "") }' ;;
  esac | awk '
    {
      text = " " $0
      while (match(text, /[^A-Za-z0-9_.\/-](vurn|interp|tests|tools)\/[A-Za-z0-9_.\/-]*[A-Za-z0-9_]/)) {
        path = substr(text, RSTART + 1, RLENGTH - 1)
        next_char = substr(text, RSTART + RLENGTH, 1)
        text = substr(text, RSTART + RLENGTH)
        if (next_char !~ /[*{<$]/) print NR ":" path
      }
    }'
}

check_comments() {
  local file line path
  for file in $(find "$@" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.sh' -o -name CMakeLists.txt \
                  -o -name '*.cmake' \) 2>/dev/null | sort); do
    while IFS=: read -r line path; do
      [ -e "$path" ] || fault "$file:$line: the comment names $path, which does not exist"
    done < <(comment_paths "$file")
  done
}

# ---- 4. Opens ------------------------------------------------------------------

check_opens() {
  local file line
  local call='(^|[^A-Za-z0-9_.>])((interp::data::|vurn::|core::)?(sys_open|sys_open_at|sys_open_once|sys_open_regular|sys_open_shared|rt_open)|(std::)?fopen|::open|::openat)[[:space:]]*\('
  local stream='std::(i|o)?fstream[[:space:]]+[A-Za-z0-9_]+[[:space:]]*[({]'
  local declared='[[:space:]]*(\[\[nodiscard\]\][[:space:]]*)?(int|std::FILE\*)[[:space:]]+[A-Za-z0-9_:]+[[:space:]]*\('
  for file in $(sources_of vurn interp tools tapeload); do
    case $file in
      vurn/host/* | vurn/gen_vurnif.cc) continue ;;
    esac
    while IFS=: read -r line _; do
      [ -n "$line" ] || continue
      sed -n "$((line > 6 ? line - 6 : 1)),${line}p" "$file" | grep -qi 'outside the data tree' && continue
      fault "$file:$line: opens a file without vurn/host/tree_open.h and says not why (\"outside the data tree\")"
    done < <(code_only "$file" | grep -nE "$call|$stream" | grep -vE "^[0-9]+:$declared" |
             grep -vE "^[0-9]+:.*($call)[[:space:]]*\"" | cut -d: -f1)
  done
}

# ---- The run -------------------------------------------------------------------

vurn_order=$(layers_of vurn)
if [ -z "$vurn_order" ]; then
  fault "vurn/CMakeLists.txt: declares no order of its folders (set(vurn_layers ...))"
else
  check_layers vurn "$vurn_order"
fi
check_packets

# The interpreter and the test support shared with it are checked once
# interp/CMakeLists.txt declares its order.
comment_roots=(vurn tests/vurn tools tests/tools tio tests/tio formpad tests/formpad tallyd tests/tallyd
               bench tests/fuzz scripts CMakeLists.txt tests/CMakeLists.txt)
interp_order=$(layers_of interp)
if [ -n "$interp_order" ]; then
  check_layers interp "$interp_order"
  comment_roots+=(interp tests/interp tests/support)
fi
check_comments "${comment_roots[@]}"
check_opens

if [ "$faults" -gt 0 ]; then
  echo "check_layers: $faults fault(s)"
  exit 1
fi
echo "check_layers: vurn${interp_order:+ and interp} layered, packets only in engines, comment paths exist, tree files opened checked"
