# readme_block README MARKER: prints the fenced block that follows the line
# "<!-- MARKER -->" in README, without the fence's own indentation (a block
# inside a list item is indented). Prints nothing if there is none.
readme_block() {
  awk -v m="<!-- $2 -->" '
    { line = $0; sub(/^ +/, "", line) }
    !found && line == m { found = 1; next }
    found && line ~ /^```/ {
      if (inside) exit
      inside = 1; indent = length($0) - length(line); next
    }
    inside {
      n = match($0, /^ */) ? RLENGTH : 0
      print substr($0, 1 + (n < indent ? n : indent))
    }' "$1"
}
