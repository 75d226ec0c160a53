# Helpers of the README recipe tests, sourced: a recipe as the README writes it, its range, a
# single run over that range for reference, and the comparisons.

# The code block that follows the line "<!-- recipe: NAME -->" in README $1.
readme_recipe() {
  awk -v marker="<!-- recipe: $2 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$1"
}

# "k0 k1 n PARTS" of the recipe's dorvik-split.
recipe_range() {
  sed -n 's|.*dorvik-split \([0-9]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\).*|\1 \2 \3 \4|p' <<<"$1" | head -n 1
}

# Runs recipe $3 with bash in directory $1, laid out as a clone whose build/ is build directory $2.
# HOME is a directory beside it, so that what GNU parallel keeps under ~/.parallel stays in the
# test's temporary directory.
run_in_clone() {
  mkdir -p "$1" "$1.home"
  [ -e "$1/build" ] || ln -s "$2" "$1/build"
  (cd "$1" && HOME=$1.home bash -euo pipefail -c "$3")
}

# One run of dorvik $1 over k0 k1 n ($3 $4 $5) in a new directory $2, its output in $2/out.
single_run() {
  mkdir "$2"
  (cd "$2" && "$1" "$3" "$4" "$5" > out)
  [ -s "$2/factors.txt" ] || { echo "the range should hold factors"; exit 1; }
}

# The sum of the "total candidates" of every summary in the files given.
total_candidates() {
  sed -n 's/^100.00% total candidates (\([0-9]*\))\.$/\1/p' "$@" | awk '{ s += $1 } END { print s + 0 }'
}

# Fails unless files $1 and $2 hold the same lines, each once, in any order.
same_lines_once() {
  diff <(sort "$1") <(sort "$2") || { echo "$2 does not hold the lines of $1"; exit 1; }
  [ -z "$(sort "$2" | uniq -d)" ] || { echo "a line stands twice in $2"; exit 1; }
}
