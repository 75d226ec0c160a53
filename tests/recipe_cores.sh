#!/usr/bin/env bash
# The README's recipes for all cores of one machine and for a campaign, run as written from a
# clone laid out around this build: the same factors as one run over the range, each once, and
# the parts' totals adding up to the run's. A second start of the campaign runs no part again;
# a start after a stop runs exactly the parts its job log does not list.
set -euo pipefail
source "$(dirname "$0")/readme_recipe.bash"
readme=$1 build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cores=$(readme_recipe "$readme" "all cores")
campaign=$(readme_recipe "$readme" "campaign")
[ -n "$cores" ] && [ -n "$campaign" ] || { echo "README lacks a recipe"; exit 1; }
read -r k0 k1 n parts < <(recipe_range "$cores")
[ "$(recipe_range "$campaign")" = "$k0 $k1 $n $parts" ] || { echo "the recipes' ranges differ"; exit 1; }
single_run "$build/dorvik" "$work/single" "$k0" "$k1" "$n"
single_total=$(total_candidates "$work/single/out")

run_in_clone "$work/cores" "$build" "$cores"
same_lines_once "$work/single/factors.txt" "$work/cores/factors.txt"
[ "$(grep -c '^100.00% total candidates' "$work/cores/search.log")" -eq "$parts" ] || { echo "not $parts parts"; exit 1; }
[ "$(total_candidates "$work/cores/search.log")" -eq "$single_total" ] || { echo "totals do not add up"; exit 1; }

clone=$work/campaign
log=$clone/parts.joblog
run_in_clone "$clone" "$build" "$campaign"
same_lines_once "$work/single/factors.txt" "$clone/factors.txt"
# The log's first line names the columns; Exitval and Signal are the seventh and eighth.
[ "$(awk 'NR > 1 && $7 == 0 && $8 == 0' "$log" | wc -l)" -eq "$parts" ] || { echo "not $parts clean parts in the log"; exit 1; }

cp "$clone/factors.txt" "$work/factors.first"
run_in_clone "$clone" "$build" "$campaign"
cmp "$work/factors.first" "$clone/factors.txt" || { echo "a finished part ran again"; exit 1; }
[ "$(wc -l < "$log")" -eq $((parts + 1)) ] || { echo "the log grew on a start with nothing to do"; exit 1; }

# A stop before the last two parts to finish had ended: the log lacks their lines.
stopped=$(tail -n 2 "$log" | cut -f 1 | sort -n | tr '\n' ' ')
head -n -2 "$log" > "$work/log" && cp "$work/log" "$log"
run_in_clone "$clone" "$build" "$campaign"
again=$(tail -n 2 "$log" | cut -f 1 | sort -n | tr '\n' ' ')
[ "$again" = "$stopped" ] || { echo "parts $again ran again, not $stopped"; exit 1; }
[ "$(wc -l < "$log")" -eq $((parts + 1)) ] || { echo "more parts ran than the two stopped"; exit 1; }
# Their lines stand twice now; sort -u gives the single run's lines, as the README says.
sort -u "$clone/factors.txt" > "$work/factors.unique"
same_lines_once "$work/single/factors.txt" "$work/factors.unique"
head -c "$(wc -c < "$work/factors.first")" "$clone/factors.txt" | cmp -s - "$work/factors.first" ||
  { echo "the lines of the first start changed"; exit 1; }
echo "README recipes for all cores and for a campaign: $(wc -l < "$work/single/factors.txt") factors in $parts parts, as in one run"
