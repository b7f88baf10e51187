#!/usr/bin/env bash
# Time to split a PDF into files of one page each through the PDF tools component (kwsplitbench:
# one process, PDFSplit with one page per file) against qpdf --split-pages on the same file, for
# documents of 100, 300 and 1,000 pages: processor time (user + system) of the whole process, the
# median of several runs each, and the ratio.
#
#   Com/KwPdfTools/bench/run.sh [--build DIR] [--runs N] [--file PDF]
#
# --build  a build folder holding home/ and bench/kwsplitbench (default build/release; build it
#          first with cmake --preset release && cmake --build --preset release)
# --runs   runs of each program (default 3)
# --file   a one-page PDF whose page is repeated (default: a page of text made here)
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$top/build/release
runs=3
page=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --file) page=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--file PDF]" >&2; exit 2 ;;
  esac
done

bench=$build/bench/kwsplitbench
for needed in "$bench" "$build/home/kwregsvr" "$build/home/KwPdfTools.so"; do
  [[ -e $needed ]] || { echo "bench: $needed is missing; build the configuration first" >&2; exit 1; }
done
command -v qpdf >/dev/null || { echo "bench: qpdf is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KW_REGISTRY=$work/registry
"$build/home/kwregsvr" "$build/home/KwPdfTools.so" >/dev/null

if [[ -z $page ]]; then
  # One page of text in Helvetica, written out with its cross-reference table.
  body='BT /F1 24 Tf 72 700 Td (A page of the split benchmark) Tj ET'
  objects=("<< /Type /Catalog /Pages 2 0 R >>" "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>"
    "<< /Length ${#body} >>
stream
$body
endstream"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
  page=$work/page.pdf
  # Offsets are counted on the text itself.
  text=$'%PDF-1.4\n'
  offsets=()
  for i in "${!objects[@]}"; do
    offsets+=("${#text}")
    text+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
  done
  xref=${#text}
  text+="xref"$'\n'"0 $((${#objects[@]} + 1))"$'\n'"0000000000 65535 f "$'\n'
  for offset in "${offsets[@]}"; do text+=$(printf '%010d 00000 n ' "$offset")$'\n'; done
  text+="trailer"$'\n'"<< /Size $((${#objects[@]} + 1)) /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%EOF"$'\n'
  printf '%s' "$text" > "$page"
fi

# The median processor time (user + system, seconds) of `runs` runs of the command; the folder
# $work/out is emptied before each run.
median_cpu() {
  local times=() t
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/out" && mkdir "$work/out"
    t=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>&1; } 2>&1) || { echo "bench: $* failed" >&2; exit 1; }
    times+=("$(awk '{ printf "%.3f", $1 + $2 }' <<<"$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

echo "one page per file, processor time, median of $runs runs"
printf '%6s %12s %12s %7s\n' pages kwsplitbench qpdf ratio
for pages in 100 300 1000; do
  doc=$work/doc$pages.pdf
  qpdf --empty --pages $(for ((i = 0; i < pages; ++i)); do printf '%s 1 ' "$page"; done) -- "$doc"
  ours=$(median_cpu "$bench" "$doc" "$work/out")
  theirs=$(median_cpu qpdf --split-pages "$doc" "$work/out/page.pdf")
  printf '%6d %10s s %10s s %7s\n' "$pages" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
