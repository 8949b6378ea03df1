# Reads the raw tree dump of g++ (-fdump-lang-raw) of a unit that includes
# the installed headers, and writes a using-declaration for every function
# declared at namespace scope in one of them (the files named one a line in
# the file given as -v headers=...). A using-declaration makes g++ describe
# each overload, with its symbol name, in the unit's debugging information.
BEGIN {
    while ((getline line < headers) > 0) {
        n = split(line, parts, "/")
        wanted[parts[n]] = 1
    }
}
/^@[0-9]+ / {
    node = $1
    kind[node] = $2
    start = 3
}
/^ / { start = 1 }
{
    for (i = start; i < NF; ++i) {
        key = $i
        if (key == "name:") name[node] = $(i + 1)
        else if (key == "scpe:") scope[node] = $(i + 1)
        else if (key == "srcp:") source[node] = $(i + 1)
        else if (key == "strg:" && kind[node] == "identifier_node") text[node] = $(i + 1)
        else if (key == "note:" && $(i + 1) == "artificial") artificial[node] = 1
    }
}
END {
    count = 0
    for (node in kind) {
        if (kind[node] != "function_decl" || artificial[node] || !(node in scope))
            continue
        file = source[node]
        sub(/:[0-9]+$/, "", file)
        if (!(file in wanted))
            continue
        qualified = text[name[node]]
        ok = qualified != ""
        for (s = scope[node]; ok && kind[s] == "namespace_decl"; s = scope[s]) {
            part = text[name[s]]
            if (part == "::")
                break
            if (part == "")
                ok = 0
            qualified = part "::" qualified
        }
        if (!ok || (kind[s] != "namespace_decl" && kind[s] != "translation_unit_decl") || (("::" qualified) in seen))
            continue
        seen["::" qualified] = 1
        printf "namespace u%d { using ::%s; }\n", ++count, qualified
    }
}
