#!/bin/bash
# Checks the structure `make test` keeps (run as the CTest test layer_check):
#
#  1. Layers. A library whose CMakeLists.txt declares the order of its
#     folders, lowest first, as set(<name>_layers a b c) (vurn/ always,
#     interp/ once it declares one), is built in layers: a file includes
#     headers of its own folder and of folders before it in that list, never
#     of a folder after it or of one the list does not name. The public
#     headers at vurn/'s top (l_*.h) include no folder, and vurn/ includes
#     nothing of the programs above it. The user-number server (tallyd/)
#     includes nothing of the interpreter: what the two share lies below
#     both, in vurn/.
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
#  5. Links. With a build folder, the symbols of the built libraries keep
#     the layers of 1 too: no object of a folder of vurn/ (libvurn.a, each
#     member placed by its source file) or of interp/ (libinterp_<folder>.a,
#     and libomt_model.a of term/) uses a symbol that a folder above it
#     defines; vurn/ lies below every folder of interp/. Weak symbols
#     (inline functions, templates) are defined wherever they are used and
#     are not counted.
#
#   check_layers.sh [SOURCE_DIR [BUILD_DIR]]
#     SOURCE_DIR: default, the checkout holding this script. Without
#     BUILD_DIR the links are not checked (a note says so).
# Prints one line per fault and exits 1 when there is any, else 0.
set -u

src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
build_dir=${2:-}
if [ -n "$build_dir" ]; then
  build_dir=$(cd "$build_dir" && pwd) || exit 2
fi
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

sources_of() { find "$@" -type f \( -name '*.h' -o -name '*.cc' \) 2>/dev/null | sort; }

# Each check reads all its files with one grep or awk: a process per file
# or per line would make the check take minutes on a loaded machine.

# ---- 1. Layers -----------------------------------------------------------------

check_layers() {
  local lib=$1 order=$2 file rel folder own line target g there f i=0 skipped=""
  local -A position=()
  for f in $order; do
    position[$f]=$i
    i=$((i + 1))
  done
  local -a files
  mapfile -t files < <(sources_of "$lib")
  [ ${#files[@]} -gt 0 ] || return 0
  # "file:line:target" for every quoted include of the library's files.
  while IFS=: read -r file line target; do
    [ "$file" = "$skipped" ] && continue
    rel=${file#"$lib"/}
    folder=${rel%%/*}
    [ "$folder" = "$rel" ] && folder=""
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
    own=${position[$folder]--1}
    there=${position[$g]--1}
    if [ "$own" -lt 0 ]; then
      fault "$file: its folder $lib/$folder/ is not in the order of $lib/CMakeLists.txt"
      skipped=$file
    elif [ "$there" -lt 0 ]; then
      fault "$file:$line: includes $target: $lib/$g/ is not in the order of $lib/CMakeLists.txt"
    elif [ "$there" -gt "$own" ]; then
      fault "$file:$line: includes $target: $lib/$g/ lies above $lib/$folder/"
    fi
  done < <(grep -nH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}" |
           sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/')
}

# The server is the interpreter's peer, not a part above it.
check_server() {
  local file line target
  for file in $(sources_of tallyd); do
    while IFS=: read -r line target; do
      case $target in
        interp/*) fault "$file:$line: includes $target: the server includes nothing of the interpreter" ;;
      esac
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
  done
}

# ---- 2. Packets ----------------------------------------------------------------

check_packets() {
  local -a files=()
  local file
  for file in $(sources_of vurn); do
    case ${file#vurn/} in
      l_*.h | client/* | engine/result.* | engine/engine_error.*) ;;
      *) files+=("$file") ;;
    esac
  done
  [ ${#files[@]} -gt 0 ] || return 0
  # In each file's code (string literals and comments taken out): the first
  # line that takes a vurn_packet&, unless the file has an engine.
  while read -r line; do
    fault "$line: takes a vurn_packet& outside an engine file"
  done < <(awk '
    function settle() { if (file != "" && first && !engine) print file ":" first }
    FNR == 1 { settle(); file = FILENAME; first = 0; engine = 0 }
    {
      code = $0
      gsub(/"([^"\\]|\\.)*"/, "\"\"", code)
      sub(/\/\/.*/, "", code)
      if (!first && code ~ /vurn_packet[[:space:]]*&/) first = FNR
      if (code ~ /^[[:space:]]*void[[:space:]]+[A-Za-z0-9_]+[[:space:]]*\([[:space:]]*vurn_packet[[:space:]]*&[[:space:]]*[A-Za-z0-9_]*[[:space:]]*\)/)
        engine = 1
    }
    END { settle() }' "${files[@]}")
}

# ---- 3. Comments ---------------------------------------------------------------

# Prints "file:line:path" for every path a comment of the files names: after
# "//" in C++ files, after a "#" that starts a word in the others, string
# literals taken out first.
comment_paths() {
  awk '
    {
      text = $0
      gsub(/"([^"\\]|\\.)*"/, "\"\"", text)
      if (FILENAME ~ /\.(h|cc)$/) {
        i = index(text, "//")
        text = i ? substr(text, i + 2) : ""
      } else {
        i = match(text, /(^|[[:space:]])#/)
        text = i ? substr(text, i + RLENGTH) : ""
      }
      text = " " text
      while (match(text, /[^A-Za-z0-9_.\/-](vurn|interp|tests|tools)\/[A-Za-z0-9_.\/-]*[A-Za-z0-9_]/)) {
        path = substr(text, RSTART + 1, RLENGTH - 1)
        next_char = substr(text, RSTART + RLENGTH, 1)
        text = substr(text, RSTART + RLENGTH)
        if (next_char !~ /[*{<$]/) print FILENAME ":" FNR ":" path
      }
    }' "$@"
}

check_comments() {
  local file line path
  local -a files
  mapfile -t files < <(find "$@" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.sh' -o -name CMakeLists.txt \
                         -o -name '*.cmake' \) 2>/dev/null | sort)
  [ ${#files[@]} -gt 0 ] || return 0
  while IFS=: read -r file line path; do
    [ -e "$path" ] || fault "$file:$line: the comment names $path, which does not exist"
  done < <(comment_paths "${files[@]}")
}

# ---- 4. Opens ------------------------------------------------------------------

check_opens() {
  local -a files=()
  local file
  for file in $(sources_of vurn interp tools tapeload); do
    case $file in
      vurn/host/* | vurn/gen_vurnif.cc) ;;
      *) files+=("$file") ;;
    esac
  done
  [ ${#files[@]} -gt 0 ] || return 0
  # In each line's code (string literals emptied, comments taken out): an
  # open that is not a declaration, not of a literal path, and has no
  # "outside the data tree" on its line or the six above.
  while read -r line; do
    fault "$line: opens a file without vurn/host/tree_open.h and says not why (\"outside the data tree\")"
  done < <(awk '
    BEGIN {
      call = "(^|[^A-Za-z0-9_.>])((vurn::)?(sys_open|sys_open_at|sys_open_once|sys_open_regular|sys_open_shared)|(std::)?fopen|::open|::openat)[[:space:]]*\\("
      stream = "std::(i|o)?fstream[[:space:]]+[A-Za-z0-9_]+[[:space:]]*[({]"
      declared = "^[[:space:]]*(\\[\\[nodiscard\\]\\][[:space:]]*)?(int|std::FILE\\*)[[:space:]]+[A-Za-z0-9_:]+[[:space:]]*\\("
      literal = call "[[:space:]]*\""
    }
    FNR == 1 { for (i = 0; i < 7; ++i) said[i] = 0 }
    {
      said[FNR % 7] = tolower($0) ~ /outside the data tree/
      code = $0
      gsub(/"([^"\\]|\\.)*"/, "\"\"", code)
      sub(/\/\/.*/, "", code)
      if ((code ~ call || code ~ stream) && code !~ declared && code !~ literal) {
        ok = 0
        for (i = 0; i < 7; ++i) if (FNR - i >= 1 && said[(FNR - i) % 7]) ok = 1
        if (!ok) print FILENAME ":" FNR
      }
    }' "${files[@]}")
}

# ---- 5. Links -----------------------------------------------------------------

# Prints "position<TAB>member<TAB>archive" for each member of the built
# libraries, position counting the folders of vurn/, then those of interp/,
# from the lowest; a member whose folder is unknown is left out.
link_members() {
  local build=$1 pos=0 f src member archive vurn_members
  declare -A vurn_folder=()
  for src in $(find vurn -name '*.cc' | sort); do
    f=${src#vurn/}
    [ "$f" = "${f#*/}" ] && continue
    vurn_folder[${src##*/}.o]=${f%%/*}
  done
  vurn_members=$(ar t "$build/vurn/libvurn.a")
  for f in $vurn_order; do
    while read -r member; do
      [ "${vurn_folder[$member]:-}" = "$f" ] && printf '%s\t%s\t%s\n' "$pos" "$member" "$build/vurn/libvurn.a"
    done <<<"$vurn_members"
    pos=$((pos + 1))
  done
  for f in $interp_order; do
    for archive in $(interp_archives "$build" "$f"); do
      ar t "$archive" | while read -r member; do printf '%s\t%s\t%s\n' "$pos" "$member" "$archive"; done
    done
    pos=$((pos + 1))
  done
}

# The built archives of interp/ folder $2: its own, and for the terminal
# folder the adapter's model too.
interp_archives() {
  echo "$1/interp/libinterp_$2.a"
  [ "$2" = term ] && echo "$1/interp/libomt_model.a"
  return 0
}

check_links() {
  local build=$1 members archive
  if [ ! -f "$build/vurn/libvurn.a" ]; then
    fault "$build: holds no built vurn/libvurn.a (build first, or give no build folder)"
    return
  fi
  # A library not built would pass unchecked.
  local f missing=0
  for f in $interp_order; do
    for archive in $(interp_archives "$build" "$f"); do
      [ -f "$archive" ] && continue
      fault "$build: holds no built ${archive#"$build"/} (build first, or give no build folder)"
      missing=1
    done
  done
  [ "$missing" = 0 ] || return
  members=$(link_members "$build")
  while IFS= read -r fault_line; do
    fault "$fault_line"
  done < <(
    for archive in $(cut -f3 <<<"$members" | sort -u); do
      nm -A -g "$archive" 2>/dev/null
    done | awk -v members="$members" '
      BEGIN {
        n = split(members, rows, "\n")
        for (i = 1; i <= n; i++) { split(rows[i], c, "\t"); pos[c[3] ":" c[2]] = c[1] + 0 }
      }
      {
        # archive:member:[address] type symbol
        colon = index($0, ".o:")
        if (colon == 0) next
        object = substr($0, 1, colon + 1)
        if (!(object in pos)) next
        m = split(substr($0, colon + 3), w, " ")
        if (m == 2 && w[1] == "U") { users[++u] = object; used[u] = w[2] }
        else if (m == 3 && w[2] ~ /^[TDBRGSC]$/ && (!(w[3] in def) || pos[object] < def[w[3]])) {
          def[w[3]] = pos[object]; where[w[3]] = object
        }
      }
      END {
        for (i = 1; i <= u; i++)
          if ((used[i] in def) && def[used[i]] > pos[users[i]])
            print users[i] ": uses " used[i] ", defined above it in " where[used[i]]
      }' | c++filt | sort -u)
}

# ---- The run -------------------------------------------------------------------

vurn_order=$(layers_of vurn)
if [ -z "$vurn_order" ]; then
  fault "vurn/CMakeLists.txt: declares no order of its folders (set(vurn_layers ...))"
else
  check_layers vurn "$vurn_order"
fi
check_server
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
if [ -n "$build_dir" ]; then
  check_links "$build_dir"
else
  echo "check_layers: no build folder given, the links of the libraries are not checked"
fi

if [ "$faults" -gt 0 ]; then
  echo "check_layers: $faults fault(s)"
  exit 1
fi
echo "check_layers: vurn${interp_order:+ and interp} layered${build_dir:+ (includes and links)}, packets only in engines, comment paths exist, tree files opened checked"
