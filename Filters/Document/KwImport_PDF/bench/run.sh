#!/usr/bin/env bash
# Time to open a 100-page PDF and draw every page at 100 dpi through the engine (kwpdfbench: one
# process, the document opened once, each page drawn into a bitmap in memory), against MuPDF's own
# `mutool draw` doing the same on the same file (every page at 100 dpi, written as raw PAM images to
# /dev/null). Whole-process wall times, the median of several runs each, and their ratio.
#
#   Filters/Document/KwImport_PDF/bench/run.sh [--build DIR] [--runs N] [--dpi D] [--file PDF]
#
# --build  a build folder holding home/ and bench/kwpdfbench (default build/release; build it
#          first with cmake --preset release && cmake --build --preset release)
# --runs   runs of each program (default 5)
# --dpi    resolution (default 100)
# --file   the PDF to draw (default: a 100-page document made here with Ghostscript: text, vector
#          art and an image on every page)
set -euo pipefail
top=$(cd "$(dirname "$0")/../../../.." && pwd)
build=$top/build/release
runs=5
dpi=100
file=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --file) file=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--dpi D] [--file PDF]" >&2; exit 2 ;;
  esac
done

bench=$build/bench/kwpdfbench
for needed in "$bench" "$build/home/kwregsvr" "$build/home/KwEngine.so" "$build/home/KwImport_PDF.so"; do
  [[ -e $needed ]] || { echo "bench: $needed is missing; build the configuration first" >&2; exit 1; }
done
command -v mutool >/dev/null || { echo "bench: mutool is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KW_REGISTRY=$work/registry
"$build/home/kwregsvr" "$build/home/KwEngine.so" "$build/home/KwImport_PDF.so" >/dev/null

if [[ -z $file ]]; then
  command -v gs >/dev/null || { echo "bench: Ghostscript is not installed; give --file" >&2; exit 1; }
  cat > "$work/doc.ps" <<'PS'
%!PS
/Helvetica findfont 9 scalefont setfont
/picture 4096 string def
0 1 4095 { dup 7 mul 255 and picture 3 1 roll put } for
1 1 100 {
  /n exch def
  0 0 0 setrgbcolor
  /Helvetica-Bold findfont 18 scalefont setfont 72 760 moveto (Sheet ) show n 3 string cvs show
  /Helvetica findfont 9 scalefont setfont
  1 1 40 { /i exch def 72 740 i 11 mul sub moveto
    (Line ) show i 3 string cvs show ( of the drawing notes: dimensions, materials and revisions.) show } for
  0.5 setlinewidth
  0 1 60 { /i exch def i 60 div 0.3 0.6 setrgbcolor
    newpath 300 200 moveto 300 i 6 mul cos 150 mul add 200 i 6 mul sin 150 mul add lineto stroke } for
  0.9 0.5 0.1 setrgbcolor newpath 120 120 60 0 360 arc fill
  gsave 420 60 translate 120 120 scale
    64 64 8 [64 0 0 -64 0 64] { picture } image grestore
  showpage
} for
PS
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/doc.pdf" "$work/doc.ps"
  file=$work/doc.pdf
fi

# The median wall time of `runs` runs of the command, in seconds.
median_time() {
  local times=() start end
  for ((r = 0; r < runs; ++r)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "bench: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

pages=$("$bench" "$file" "$dpi")
engine=$(median_time "$bench" "$file" "$dpi")
mupdf=$(median_time mutool draw -q -r "$dpi" -F pam -o /dev/null "$file")
echo "file: $file ($pages), $dpi dpi, median of $runs runs"
echo "engine (kwpdfbench):   ${engine} s"
echo "MuPDF (mutool draw):   ${mupdf} s"
awk -v a="$engine" -v b="$mupdf" 'BEGIN { printf "ratio engine / mutool: %.2f\n", a / b }'
