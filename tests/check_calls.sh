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

for o in $objects; do
    unit=$(basename "$o" | sed 's/\.cpp\.o$//; s/\.o$//')
    "$nm" -P "$o" | awk '$2 ~ /^[TDBR]$/ {print $1}' | sort -u > "$work/$unit.def"
    "$nm" -P -u "$o" | awk '{print $1}' | sort -u > "$work/$unit.use"
done

# a b: a uses something b defines
: > "$work/edges"
for a in "$work"/*.use; do
    ua=$(basename "$a" .use)
    for d in "$work"/*.def; do
        ub=$(basename "$d" .def)
        [ "$ua" = "$ub" ] && continue
        if [ -n "$(comm -12 "$a" "$d" | head -n 1)" ]; then
            echo "$ua $ub" >> "$work/edges"
        fi
    done
done

circles=$(awk '{ edge[$1 " " $2] = 1 } END { for (e in edge) { split(e, p, " "); if ((p[2] " " p[1]) in edge && p[1] < p[2]) print p[1] " <-> " p[2] } }' "$work/edges" | sort)
if [ -n "$circles" ]; then
    echo "units that call each other:"
    echo "$circles"
    exit 1
fi
echo "calls between units run one way"
