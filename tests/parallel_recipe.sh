#!/usr/bin/env bash
# The README's recipe for all cores: a range split in 4 and run through GNU parallel in one
# directory finds exactly the factors of the single run, each once in factors.txt, and the
# parts' total candidates add up to the single run's.
set -euo pipefail
dorvik=$1 split=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/single" "$work/parts"
range=(1 2097151 16)

(cd "$work/single" && "$dorvik" "${range[@]}" > out)
(cd "$work/parts" && "$split" "${range[@]}" 4 | parallel --will-cite --colsep ' ' "$dorvik" {1} {2} {3} > out)

results() { grep ' | ' "$1" | sed 's/^ *\r//' | sort; }
[ "$("$split" "${range[@]}" 4 | wc -l)" -eq 4 ] || { echo "expected 4 parts"; exit 1; }
[ -s "$work/single/factors.txt" ] || { echo "the range should hold factors"; exit 1; }
diff <(results "$work/single/out") <(results "$work/parts/out") || { echo "results lines differ"; exit 1; }
diff <(sort "$work/single/factors.txt") <(sort "$work/parts/factors.txt") || { echo "factors.txt differs"; exit 1; }
[ -z "$(sort "$work/parts/factors.txt" | uniq -d)" ] || { echo "a line appears twice"; exit 1; }
total() { sed -n 's/^100.00% total candidates (\([0-9]*\))\.$/\1/p' "$1" | awk '{ s += $1 } END { print s }'; }
[ "$(total "$work/single/out")" -eq "$(total "$work/parts/out")" ] || { echo "totals do not add up"; exit 1; }
echo "parallel recipe: $(wc -l < "$work/parts/factors.txt") factors, same as the single run"
