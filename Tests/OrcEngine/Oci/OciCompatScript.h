// The statements of the call layer's compatibility schema script
// (QL_OCI_COMPAT_SCRIPT): one per ";" at a line's end, comment lines left
// out; the tests and benchmarks run them as the database's owner.
#pragma once

#include <fstream>
#include <string>
#include <vector>

// Empty when the script cannot be read.
inline std::vector<std::string> OciCompatStatements()
{
    std::vector<std::string> statements;
    std::ifstream in(QL_OCI_COMPAT_SCRIPT);
    std::string line, statement;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "--") == 0)
            continue;
        statement += line + "\n";
        if (!line.empty() && line.back() == ';') {
            statement.erase(statement.size() - 2);
            statements.push_back(statement);
            statement.clear();
        }
    }
    return statements;
}
