#!/usr/bin/env bash
# Benchmarks of the PDF tools component (kwpdftoolsbench: one process, one job, as a caller runs it):
#
# split     PDFSplit with one page per file against qpdf --split-pages on the same file, for
#           documents of 100, 300 and 1,000 pages, each both plain (one page repeated) and tagged
#           (a book written by LibreOffice with a bookmark per page and a structure tree):
#           processor time (user + system) of the whole process, the median of several runs
#           each, and the ratio.
# optimize  PDFOptimize with the arguments of an ebook-like result (mono 300 dpi, Group 4; grey and
#           colour 150 dpi, JPEG) against Ghostscript's pdfwrite with -dPDFSETTINGS=/ebook (images
#           above 225 dpi down to 150, JPEG) on a 10-page grey scan at 300 dpi: the size of each
#           output and the median processor time of each program. The scan is made here: pages of
#           prose set by Ghostscript at 300 dpi in grey, each with a photograph-like picture, then
#           blurred, skewed and grained as a scanner does by ImageMagick, written by tiff2pdf with
#           Flate as many scanners write grey pages.
#
#   Com/KwPdfTools/bench/run.sh [--build DIR] [--runs N] [--file PDF] [--scan PDF] [--only split|optimize]
#
# --build  a build folder holding home/ and bench/kwpdftoolsbench (default build/release; build it
#          first with cmake --preset release && cmake --build --preset release)
# --runs   runs of each program (default 3)
# --file   a one-page PDF whose page is repeated for split (default: a page of text made here)
# --scan   the PDF to optimise (default: the grey scan made here)
# --only   one of the two benchmarks
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$top/build/release
runs=3
page=
scan=
only=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --file) page=$(realpath "$2"); shift 2 ;;
    --scan) scan=$(realpath "$2"); shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--file PDF] [--scan PDF] [--only split|optimize]" >&2; exit 2 ;;
  esac
done

bench=$build/bench/kwpdftoolsbench
for needed in "$bench" "$build/home/kwregsvr" "$build/home/KwPdfTools.so"; do
  [[ -e $needed ]] || { echo "bench: $needed is missing; build the configuration first" >&2; exit 1; }
done
for tool in qpdf gs convert tiffcp tiff2pdf soffice; do
  command -v $tool >/dev/null || { echo "bench: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KW_REGISTRY=$work/registry
"$build/home/kwregsvr" "$build/home/KwPdfTools.so" >/dev/null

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

# The size of a file in bytes.
size() { stat -c %s "$1"; }

split_bench() {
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

  echo "one page per file, processor time, median of $runs runs"
  echo "(plain: the page repeated; tagged: a chapter a page, each a bookmark, written by LibreOffice as tagged PDF)"
  printf '%6s %7s %16s %12s %7s\n' pages kind kwpdftoolsbench qpdf ratio
  for pages in 100 300 1000; do
    doc=$work/doc$pages.pdf
    qpdf --empty --pages $(for ((i = 0; i < pages; ++i)); do printf '%s 1 ' "$page"; done) -- "$doc"
    split_row "$pages" plain "$doc"
    make_book "$pages"
    split_row "$pages" tagged "$work/book/book$pages.pdf"
  done
}

# One row of the split table: pages, kind, file.
split_row() {
  local ours theirs
  ours=$(median_cpu "$bench" split "$3" "$work/out")
  theirs=$(median_cpu qpdf --split-pages "$3" "$work/out/page.pdf")
  printf '%6d %7s %14s s %10s s %7s\n' "$1" "$2" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
}

# A book of $1 pages as LibreOffice writes it with bookmarks and tags: a chapter a page, its
# heading in the outline and in the structure tree with its paragraph; into $work/book/book$1.pdf.
make_book() {
  local dir=$work/book
  mkdir -p "$dir"
  {
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
      '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">' \
      '<office:automatic-styles><style:style style:name="H" style:family="paragraph" style:parent-style-name="Heading_20_1"><style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>' \
      '<office:body><office:text>'
    for ((i = 1; i <= $1; ++i)); do
      printf '<text:h text:style-name="H" text:outline-level="1">Chapter %d</text:h><text:p>Page %d of the split benchmark: a heading, which is a bookmark, and this paragraph.</text:p>\n' "$i" "$i"
    done
    printf '%s\n' '</office:text></office:body></office:document>'
  } >"$dir/book$1.fodt"
  soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to \
    'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"},"ExportBookmarks":{"type":"boolean","value":"true"}}' \
    --outdir "$dir" "$dir/book$1.fodt" >/dev/null 2>&1
  [[ -s $dir/book$1.pdf ]] || { echo "bench: LibreOffice did not write the book of $1 pages" >&2; exit 1; }
}

# The 10-page grey scan at 300 dpi, into $1.
make_scan() {
  local dir=$work/scan
  mkdir -p "$dir"
  cp /usr/share/common-licenses/GPL-3 "$dir/text.txt"
  gs -q -dBATCH -dNOPAUSE -dSAFER --permit-file-read="$dir/" -sDEVICE=pgmraw -r300 -sPAPERSIZE=a4 \
    -dTextAlphaBits=4 -o "$dir/text%02d.pgm" -- gslp.ps -fTimes-Roman11 "$dir/text.txt" >/dev/null 2>&1
  # Each page: a picture on the text, the lens's blur, paper darker than white, a skew, the
  # sensor's grain and the white point the scanner sets.
  seq -w 1 10 | xargs -P 3 -I{} convert "$dir/text{}.pgm" \
    \( -size 1100x750 -seed {} plasma:fractal -colorspace Gray -blur 0x2 \) -geometry +1200+2600 -composite \
    +level 4%,93% -blur 0x0.7 -background 'gray(93%)' -rotate 0.3 -gravity center -crop 2480x3508+0+0 +repage \
    -attenuate 0.15 -seed {} +noise Gaussian -level 0%,92% \
    -depth 8 -type Grayscale -density 300 -units PixelsPerInch -compress zip "$dir/page{}.tif"
  tiffcp "$dir"/page??.tif "$dir/scan.tif"
  tiff2pdf -z -o "$1" "$dir/scan.tif"
}

optimize_bench() {
  if [[ -z $scan ]]; then
    scan=$work/scan.pdf
    make_scan "$scan"
  fi
  local ours theirs
  ours=$(median_cpu "$bench" optimize "$scan" "$work/out/ours.pdf" 300 150 3 1)
  local oursSize; oursSize=$(size "$work/out/ours.pdf")
  theirs=$(median_cpu gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -o "$work/out/gs.pdf" "$scan")
  local theirsSize; theirsSize=$(size "$work/out/gs.pdf")
  echo "PDFOptimize (300, 150, Group 4, JPEG) against gs /ebook, processor time median of $runs runs"
  printf '%-16s %12s %10s\n' "" bytes seconds
  printf '%-16s %12d %10s\n' input "$(size "$scan")" "" kwpdftoolsbench "$oursSize" "$ours" "gs /ebook" "$theirsSize" "$theirs"
  printf 'size ratio %.2f, time ratio %.2f\n' "$(awk -v a="$oursSize" -v b="$theirsSize" 'BEGIN { print a / b }')" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

[[ $only == optimize ]] || split_bench
[[ $only == split ]] || optimize_bench
