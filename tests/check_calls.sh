#!/bin/sh
# Calls between the plug-in's units run one way: no unit uses a symbol that
# another defines while that other uses one of its own. Read from the
# built objects, so that a call no include shows (a declaration written
# twice, an extern) counts too. Inline and template code, defined weakly
# in every object that uses it, belongs to no unit and is left out.
set -eu
nm=$1
shift
objects=$(echo "$*" | tr ';' ' ')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "unit symbol" lines: what each object defines, and what it uses
for o in $objects; do
    unit=$(basename "$o" | sed 's/\.cpp\.o$//; s/\.o$//')
    "$nm" -P "$o" | awk -v u="$unit" '$2 ~ /^[TDBR]$/ {print u, $1}' >> "$work/defs"
    "$nm" -P -u "$o" | awk -v u="$unit" '{print u, $1}' >> "$work/uses"
done
touch "$work/defs" "$work/uses"

# a uses b, for every pair; then the pairs that run both ways
circles=$(awk 'NR == FNR { owner[$2] = $1; next }
               ($2 in owner) && owner[$2] != $1 { edge[$1 " " owner[$2]] = 1 }
               END { for (e in edge) { split(e, p, " ");
                       if ((p[2] " " p[1]) in edge && p[1] < p[2]) print p[1] " <-> " p[2] } }' \
          "$work/defs" "$work/uses" | sort)
if [ -n "$circles" ]; then
    echo "units that call each other:"
    echo "$circles"
    exit 1
fi
echo "calls between units run one way"
