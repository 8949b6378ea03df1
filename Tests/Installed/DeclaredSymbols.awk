# Reads "readelf --debug-dump=info" of a unit that includes the installed
# headers and prints the symbol of every function and variable of namespace
# Qel declared there, one a line, leaving out what needs no definition in a
# library: members of templates, virtual functions (reached through the
# class's vtable; a pure one has no body), deleted and in-class defaulted
# functions, inline variables and what the compiler declares itself.
function flush() {
    if (die != "" && symbol ~ /^_ZN[KVRO]*3Qel/ && symbol !~ /_GLOBAL__N/ && !skip &&
        (tag == "DW_TAG_subprogram" || tag == "DW_TAG_variable" || tag == "DW_TAG_member")) {
        # The unified constructor and destructor stand for the complete ones.
        sub(/C4E/, "C1E", symbol)
        sub(/D4E/, "D1E", symbol)
        candidate[symbol] = ancestors
    }
    die = ""
}
/^ *<[0-9]+><[0-9a-f]+>: Abbrev Number:/ {
    flush()
    split($1, at, /[<>]/)
    depth = at[2] + 0
    if ($0 !~ /\(DW_TAG_/)
        next
    die = at[4]
    tag = $NF
    gsub(/[()]/, "", tag)
    parent[depth] = die
    ancestors = ""
    for (d = 0; d < depth; ++d)
        ancestors = ancestors " " parent[d]
    if (tag ~ /template_(type|value)_param|GNU_template_parameter_pack|GNU_template_template_param/)
        templated[parent[depth - 1]] = 1
    symbol = ""
    skip = 0
    next
}
die != "" && /DW_AT_linkage_name/ { symbol = $NF }
die != "" && /DW_AT_(virtuality|deleted|inline|artificial)/ { skip = 1 }
die != "" && /DW_AT_defaulted/ && /in class/ { skip = 1 }
END {
    flush()
    for (s in candidate) {
        n = split(candidate[s], up, " ")
        keep = 1
        for (i = 1; i <= n; ++i)
            if (up[i] in templated)
                keep = 0
        if (keep)
            print s
    }
}
