#include "OrcEngine/Oci/QlOciRewrite.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <vector>

namespace Qel::Oci {

namespace {

bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80; }

bool SameWord(const std::string& s, size_t at, size_t len, const char* word)
{
    if (std::strlen(word) != len)
        return false;
    for (size_t i = 0; i < len; ++i)
        if (std::toupper(static_cast<unsigned char>(s[at + i])) != word[i])
            return false;
    return true;
}

// The end of the word that starts at i; in GB18030 a two-byte character is
// one (its second byte may look like ASCII) and the full-width space ends it.
size_t WordEnd(const std::string& s, size_t i, bool gb18030)
{
    const size_t n = s.size();
    size_t j = i;
    while (j < n && IsWordChar(static_cast<unsigned char>(s[j]))) {
        const unsigned char d = static_cast<unsigned char>(s[j]);
        if (gb18030 && d >= 0x80) {
            if (d == 0xA1 && j + 1 < n && static_cast<unsigned char>(s[j + 1]) == 0xA1)
                break;
            j = std::min(n, j + 2);
        } else {
            ++j;
        }
    }
    return j;
}

// The word that ends the text sent so far (blanks skipped), upper case.
std::string LastWord(const std::string& out)
{
    size_t e = out.size();
    while (e > 0 && std::isspace(static_cast<unsigned char>(out[e - 1])))
        --e;
    size_t b = e;
    while (b > 0 && IsWordChar(static_cast<unsigned char>(out[b - 1])))
        --b;
    std::string w = out.substr(b, e - b);
    for (char& c : w)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

// Whether a derived table that closes at i (just past its ")") is followed
// by its alias: a word that is not one of the keywords that may follow a
// FROM item.
bool AliasFollows(const std::string& s, size_t i)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i >= s.size())
        return false;
    if (s[i] == '"')
        return true;
    if (!IsWordChar(static_cast<unsigned char>(s[i])))
        return false;
    size_t j = i;
    while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j])))
        ++j;
    static const char* const keywords[] = {"WHERE", "GROUP", "ORDER",   "UNION", "INTERSECT", "MINUS", "EXCEPT",
                                           "HAVING", "CONNECT", "START", "JOIN", "INNER",    "LEFT",  "RIGHT",
                                           "FULL",  "CROSS",  "NATURAL", "ON",   "USING",    "FOR",   "LIMIT",
                                           "OFFSET", "FETCH", "WINDOW"};
    for (const char* k : keywords)
        if (SameWord(s, i, j - i, k))
            return false;
    return true;
}

// The first word of the text, upper case.
std::string FirstWord(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '('))
        ++i;
    std::string w;
    while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i])))
        w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
    return w;
}

// A DDL type word at [i, j): its PostgreSQL type appended to out (j moved
// past a second word such as RAW of LONG RAW); false when it is none.
bool DdlType(const std::string& s, size_t i, size_t& j, std::string& out)
{
    const size_t len = j - i;
    if (SameWord(s, i, len, "NUMBER")) {
        out += "numeric";
        return true;
    }
    if (SameWord(s, i, len, "VARCHAR2") || SameWord(s, i, len, "NVARCHAR2")) {
        out += "varchar";
        return true;
    }
    if (SameWord(s, i, len, "DATE")) {
        out += "timestamp(0)";
        return true;
    }
    if (SameWord(s, i, len, "BLOB")) {
        out += "bytea";
        return true;
    }
    if (SameWord(s, i, len, "ROWID")) {
        out += "tid";
        return true;
    }
    if (SameWord(s, i, len, "LONG")) {
        size_t k = j;
        while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k])))
            ++k;
        size_t e = k;
        while (e < s.size() && IsWordChar(static_cast<unsigned char>(s[e])))
            ++e;
        if (e > k && SameWord(s, k, e - k, "RAW")) {
            out += "bytea";
            j = e;
            return true;
        }
    }
    return false;
}

// The next word or quoted name of s from i: its text (quotes removed, an
// unquoted word lower case), and i moved past it; false when there is none.
bool NextName(const std::string& s, size_t& i, std::string& name)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i >= s.size())
        return false;
    if (s[i] == '"') {
        const size_t e = s.find('"', i + 1);
        if (e == std::string::npos)
            return false;
        name = s.substr(i + 1, e - i - 1);
        i = e + 1;
        return true;
    }
    size_t e = i;
    while (e < s.size() && IsWordChar(static_cast<unsigned char>(s[e])))
        ++e;
    if (e == i)
        return false;
    name = s.substr(i, e - i);
    i = e;
    return true;
}

// ALTER USER u IDENTIFIED BY p, with u and p; false for any other text.
bool PasswordChange(const std::string& s, QlOciRewritten& r)
{
    size_t i = 0;
    std::string w[5];
    for (std::string& one : w)
        if (!NextName(s, i, one))
            return false;
    auto is = [](const std::string& a, const char* b) { return a.size() == std::strlen(b) && SameWord(a, 0, a.size(), b); };
    if (!is(w[0], "ALTER") || !is(w[1], "USER") || !is(w[3], "IDENTIFIED") || !is(w[4], "BY"))
        return false;
    std::string password;
    if (!NextName(s, i, password))
        return false;
    while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ';'))
        ++i;
    if (i != s.size())
        return false;
    r.passwordChange = true;
    r.ddl = true;
    r.role = w[2];
    for (char& c : r.role)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.password = password;
    r.text = "ALTER ROLE (password change)";
    return true;
}

// The out-binds of RETURNING ... INTO from i: ":a, :b" to the text's end (a
// ';' may close it); false for anything else.
bool OutBinds(const std::string& s, size_t i, bool gb18030, QlOciRewritten& r)
{
    const size_t n = s.size();
    bool expectBind = true;
    while (i < n) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (expectBind && c == ':' && i + 1 < n && IsWordChar(static_cast<unsigned char>(s[i + 1]))) {
            i = WordEnd(s, i + 1, gb18030);
            r.outBinds.push_back(++r.placeholders);
            expectBind = false;
        } else if (!expectBind && c == ',') {
            expectBind = true;
            ++i;
        } else if (!expectBind && c == ';') {
            ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            return i == n;
        } else {
            return false;
        }
    }
    return !expectBind;
}

// The tokens of a text sent: words (binds "$n" among them), literals, quoted
// names and single characters, with their parenthesis depth; comments and
// blanks left out.
struct Token {
    size_t at = 0, len = 0;
    int depth = 0;
    char kind = 0;  // 'w' word, '\'' literal, '"' quoted name, else the character
};

std::vector<Token> Tokens(const std::string& s, bool gb18030)
{
    std::vector<Token> tokens;
    const size_t n = s.size();
    int depth = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t j = i + 1;
        char kind = static_cast<char>(c);
        if (std::isspace(c)) {
            ++i;
            continue;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            j = s.find('\n', i);
            i = j == std::string::npos ? n : j;
            continue;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            j = s.find("*/", i + 2);
            i = j == std::string::npos ? n : j + 2;
            continue;
        } else if (c == '\'' || c == '"') {
            while (j < n && (s[j] != static_cast<char>(c) || (j + 1 < n && s[j + 1] == static_cast<char>(c))))
                j += s[j] == static_cast<char>(c) ? 2 : 1;
            j = std::min(j + 1, n);
        } else if (IsWordChar(c)) {
            j = WordEnd(s, i, gb18030);
            kind = 'w';
        }
        if (c == ')')
            --depth;
        tokens.push_back({i, j - i, depth, kind});
        if (c == '(')
            ++depth;
        i = j;
    }
    return tokens;
}

// A query of all_tab_columns for one table_name: the top-level WHERE, without
// OR or BETWEEN, has a conjunct [upper(]a.table_name[)] = v, v a bind or a
// literal, or upper() of one, and a is the view's alias (or no alias when the
// view is the FROM's only table). The view is then read through its function
// of the table_name, which finds the table by the catalogue's name index and
// gives the view's rows of that table_name (the condition is still applied),
// so the rows are the same.
void NamedTableColumns(std::string& text, bool gb18030)
{
    const std::vector<Token> t = Tokens(text, gb18030);
    const size_t count = t.size();
    auto word = [&](size_t k, const char* w) { return k < count && t[k].kind == 'w' && SameWord(text, t[k].at, t[k].len, w); };
    auto same = [&](size_t k, const std::string& name) {
        if (k >= count || t[k].len != name.size())
            return false;
        if (t[k].kind == '"')
            return text.compare(t[k].at, t[k].len, name) == 0;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(text[t[k].at + i])) !=
                std::toupper(static_cast<unsigned char>(name[i])))
                return false;
        return t[k].kind == 'w';
    };
    auto is = [&](size_t k, char c) { return k < count && t[k].kind == c; };
    size_t view = count;
    for (size_t k = 0; k < count; ++k)
        if (word(k, "ALL_TAB_COLUMNS")) {
            if (view != count)
                return;  // named twice
            view = k;
        }
    if (view == count || view == 0 || t[view].depth != 0 || !(word(view - 1, "FROM") || word(view - 1, "JOIN")))
        return;
    static const char* const kKeywords[] = {"WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "FULL", "CROSS", "ON",
                                            "ORDER", "GROUP", "UNION", "NATURAL", "USING", "HAVING", "FOR"};
    size_t k = view + 1;
    if (word(k, "AS"))
        ++k;
    std::string alias;
    if (k < count && (t[k].kind == 'w' || t[k].kind == '"') && t[view + 1].kind != '(') {
        bool keyword = false;
        for (const char* w : kKeywords)
            keyword = keyword || word(k, w);
        if (!keyword)
            alias = text.substr(t[k].at, t[k].len);
    }
    if (alias.empty() && word(view + 1, "AS"))
        return;
    // the top-level WHERE and its end
    size_t where = count;
    for (size_t m = view + 1; m < count && where == count; ++m) {
        if (t[m].depth < 0)
            return;
        if (t[m].depth == 0 && alias.empty() && (word(m, "JOIN") || is(m, ',')) )
            return;  // an unqualified table_name could be another table's
        if (t[m].depth != 0)
            continue;
        // The view's own query block ends here without a WHERE of its own.
        for (const char* w : {"UNION", "INTERSECT", "EXCEPT", "MINUS", "SELECT", "FROM", "ORDER", "GROUP", "HAVING",
                              "FETCH", "LIMIT", "OFFSET", "FOR"})
            if (word(m, w))
                return;
        if (word(m, "WHERE"))
            where = m;
    }
    if (where == count)
        return;
    size_t end = count;
    for (size_t m = where + 1; m < count && end == count; ++m) {
        if (t[m].depth < 0)
            return;
        if (t[m].depth != 0)
            continue;
        if (word(m, "OR") || word(m, "BETWEEN"))
            return;
        for (const char* w : {"ORDER", "GROUP", "HAVING", "UNION", "INTERSECT", "EXCEPT", "MINUS", "FOR", "FETCH",
                              "LIMIT", "OFFSET", "WINDOW"})
            if (word(m, w))
                end = m;
    }
    for (size_t m = where + 1; m < end; ++m) {
        if (t[m].depth != 0 || !(word(m - 1, "WHERE") || word(m - 1, "AND")) || t[m - 1].depth != 0)
            continue;
        size_t q = m;
        const bool upper = word(q, "UPPER") && is(q + 1, '(');
        if (upper)
            q += 2;
        if (alias.empty() ? (same(q, "ALL_TAB_COLUMNS") && is(q + 1, '.')) : (same(q, alias) && is(q + 1, '.')))
            q += 2;
        else if (!alias.empty())
            continue;
        if (!word(q, "TABLE_NAME"))
            continue;
        ++q;
        if (upper && !is(q++, ')'))
            continue;
        if (!is(q++, '='))
            continue;
        const size_t from = q;
        const bool upperValue = word(q, "UPPER") && is(q + 1, '(');
        if (upperValue)
            q += 2;
        const bool value = q < count && (t[q].kind == '\'' || (t[q].kind == 'w' && text[t[q].at] == '$' &&
                                                                   t[q].len > 1 && std::isdigit(static_cast<unsigned char>(text[t[q].at + 1]))));
        if (!value)
            continue;
        ++q;
        if (upperValue && !is(q++, ')'))
            continue;
        if (q != end && !(word(q, "AND") && t[q].depth == 0))
            continue;
        const std::string v = text.substr(t[from].at, t[q - 1].at + t[q - 1].len - t[from].at);
        text.replace(t[view].at, t[view].len,
                     "oci_compat.all_tab_columns_named(" + v + ")" + (alias.empty() ? " ALL_TAB_COLUMNS" : ""));
        return;
    }
}

}  // namespace

QlOciRewritten RewriteStatement(const std::string& s, bool gb18030)
{
    QlOciRewritten r;
    if (PasswordChange(s, r))
        return r;
    // a global temporary table: its declaration is a table that holds no row
    // (a trigger refuses them); each connection makes its own temporary table
    // like it on first use
    static const std::regex temporary(
        R"(^\s*CREATE\s+GLOBAL\s+TEMPORARY\s+TABLE\s+((\w+\.)?\w+)([\s\S]*?)(\s+ON\s+COMMIT\s+(PRESERVE|DELETE)\s+ROWS)?\s*;?\s*$)",
        std::regex::icase);
    std::smatch t;
    if (std::regex_match(s, t, temporary)) {
        QlOciRewritten rest = RewriteStatement("CREATE TABLE " + t[1].str() + t[3].str(), gb18030);
        if (rest.error)
            return rest;
        std::string rows = t[5].matched ? t[5].str() : "DELETE";
        for (char& c : rows)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rest.follow = "COMMENT ON TABLE " + t[1].str() + " IS 'Oracle temporary table " + rows + " ROWS'; " +
                      "CREATE TRIGGER ql_oci_temporary BEFORE INSERT OR UPDATE OR DELETE ON " + t[1].str() +
                      " FOR EACH STATEMENT EXECUTE FUNCTION oci_compat.temporary_template()" +
                      (rest.follow.empty() ? "" : "; " + rest.follow);
        return rest;
    }
    static const std::regex indexName(R"(^(\s*CREATE\s+(UNIQUE\s+)?INDEX\s+(IF\s+NOT\s+EXISTS\s+)?)\w+\.(\w+))",
                                       std::regex::icase);
    std::smatch m;
    if (std::regex_search(s, m, indexName)) {
        // an index takes its table's schema: its name goes without one
        QlOciRewritten rest = RewriteStatement(m[1].str() + m[4].str() + m.suffix().str(), gb18030);
        return rest;
    }
    const std::string first = FirstWord(s);
    const bool ddl = first == "CREATE" || first == "ALTER" || first == "DROP" || first == "TRUNCATE" ||
                     first == "GRANT" || first == "REVOKE" || first == "RENAME";
    std::string& out = r.text;
    out.reserve(s.size() + 16);
    int depth = 0;                    // parentheses open
    int addDepth = 0;                 // the depth of an ADD( ... ) list, 0 outside one
    bool returning = false;           // after a RETURNING at the top level
    // CREATE TABLE and ALTER TABLE: the table, the column being declared, and
    // the columns whose Oracle type PostgreSQL's does not tell (a comment each)
    static const std::regex tableDdl(R"(^\s*(CREATE\s+(GLOBAL\s+TEMPORARY\s+)?TABLE|ALTER\s+TABLE)\s+((\w+\.)?\w+))",
                                     std::regex::icase);
    std::smatch tm;
    const std::string table = ddl && std::regex_search(s, tm, tableDdl) ? tm[3].str() : std::string();
    const bool createTable = !table.empty() && first == "CREATE";
    bool expectColumn = false;
    std::string column;
    std::vector<std::pair<std::string, std::string>> declared;
    std::vector<int> toDateCloses;    // depths whose ')' ends a to_date
    // depths whose ')' ends a derived table of a FROM or JOIN, which the
    // server wants named: one without an alias gets one
    std::vector<int> derivedCloses;
    int derivedNames = 0;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'') {
            size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (s[j] == '\'') {
                    if (j + 1 < n && s[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            if (!closed) {
                r.error = 1756;
                out.clear();
                return r;
            }
            if (j == i + 1)
                out += "NULL";  // Oracle's empty text is NULL
            else
                out.append(s, i, j + 1 - i);
            i = j + 1;
        } else if (c == '"') {
            const size_t j = s.find('"', i + 1);
            if (j == std::string::npos) {
                r.error = 1740;  // missing double quote in identifier
                out.clear();
                return r;
            }
            out.append(s, i, j + 1 - i);
            if (expectColumn) {
                column = s.substr(i, j + 1 - i);
                expectColumn = false;
            }
            i = j + 1;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            size_t j = s.find('\n', i);
            if (j == std::string::npos)
                j = n;
            out.append(s, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            j = j == std::string::npos ? n : j + 2;
            out.append(s, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && IsWordChar(static_cast<unsigned char>(s[i + 1])) &&
                   (i == 0 || s[i - 1] != ':')) {
            const size_t j = WordEnd(s, i + 1, gb18030);
            out += '$';
            out += std::to_string(++r.placeholders);
            i = j;
        } else if (gb18030 && c == 0xA1 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xA1) {
            out += ' ';  // the full-width space of GB18030
            i += 2;
        } else if (gb18030 && c >= 0x80) {
            // a two-byte character: its second byte may look like ASCII
            out += static_cast<char>(c);
            if (i + 1 < n)
                out += s[i + 1];
            i += 2;
        } else if (IsWordChar(c) && !std::isdigit(c)) {
            size_t j = WordEnd(s, i, gb18030);
            if (expectColumn) {
                const bool keyword = SameWord(s, i, j - i, "CONSTRAINT") || SameWord(s, i, j - i, "PRIMARY") ||
                                     SameWord(s, i, j - i, "UNIQUE") || SameWord(s, i, j - i, "FOREIGN") ||
                                     SameWord(s, i, j - i, "CHECK");
                if (!SameWord(s, i, j - i, "COLUMN")) {
                    column = keyword ? std::string() : s.substr(i, j - i);
                    expectColumn = false;
                }
            }
            if (depth == 0 && !ddl && SameWord(s, i, j - i, "RETURNING"))
                returning = true;
            if (depth == 0 && first == "SELECT" && r.selectFrom == std::string::npos && SameWord(s, i, j - i, "FROM"))
                r.selectFrom = out.size();
            if (returning && depth == 0 && SameWord(s, i, j - i, "INTO")) {
                // RETURNING ... INTO :a, :b: the binds are filled from the returned row
                if (!OutBinds(s, j, gb18030, r)) {
                    r.error = 900;
                    out.clear();
                    return r;
                }
                while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
                    out.pop_back();
                break;
            }
            if (SameWord(s, i, j - i, "SYSDATE")) {
                out += "LOCALTIMESTAMP(0)";
                // SYSDATE - n: n days
                size_t k = j;
                while (k < n && s[k] == ' ')
                    ++k;
                if (k < n && (s[k] == '-' || s[k] == '+')) {
                    size_t m = k + 1;
                    while (m < n && s[m] == ' ')
                        ++m;
                    size_t e = m;
                    while (e < n && (std::isdigit(static_cast<unsigned char>(s[e])) || s[e] == '.'))
                        ++e;
                    if (e > m && (e >= n || (!IsWordChar(static_cast<unsigned char>(s[e])) && s[e] != '\''))) {
                        out += ' ';
                        out += s[k];
                        out += ' ';
                        out.append(s, m, e - m);
                        out += " * interval '1 day'";
                        j = e;
                    }
                }
            } else if (SameWord(s, i, j - i, "NEXTVAL") && !out.empty() && out.back() == '.') {
                // s.seq.NEXTVAL: the sequence's name is what came before
                size_t b = out.size() - 1;
                while (b > 0 && (IsWordChar(static_cast<unsigned char>(out[b - 1])) || out[b - 1] == '.'))
                    --b;
                const std::string name = out.substr(b, out.size() - 1 - b);
                out.erase(b);
                out += "nextval('" + name + "')";
            } else if (SameWord(s, i, j - i, "EMPTY_BLOB") && s.compare(j, 2, "()") == 0) {
                out += "'\\x'::bytea";
                j += 2;
            } else if (ddl && SameWord(s, i, j - i, "ADD")) {
                // ADD( a ..., b ... ): a column added per element
                size_t k = j;
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])))
                    ++k;
                expectColumn = !table.empty();
                if (k < n && s[k] == '(') {
                    out += "ADD COLUMN ";
                    ++depth;
                    addDepth = depth;
                    j = k + 1;
                    while (j < n && std::isspace(static_cast<unsigned char>(s[j])))
                        ++j;
                } else {
                    out.append(s, i, j - i);
                }
            } else if (SameWord(s, i, j - i, "TO_DATE") && j < n && s[j] == '(') {
                out += "to_timestamp";
                toDateCloses.push_back(depth + 1);
            }
            else if (SameWord(s, i, j - i, "UID") && (i == 0 || s[i - 1] != '.') && (j >= n || s[j] != '('))
                out += "oci_compat.uid()";
            else if (ddl && DdlType(s, i, j, out)) {
                for (const char* type : {"BLOB", "NVARCHAR2"})
                    if (SameWord(s, i, j - i, type) && !column.empty())
                        declared.emplace_back(column, type);
                column.clear();
            }
            else if (SameWord(s, i, j - i, "NOLOGGING"))
                ;
            else
                out.append(s, i, j - i);
            i = j;
        } else if (c == '(' && i + 2 < n && s[i + 1] == '+' && s[i + 2] == ')') {
            r.error = 900;  // outer joins are written in ANSI form
            out.clear();
            return r;
        } else if (addDepth && depth == addDepth && (c == ',' || c == ')')) {
            if (c == ',') {
                out += ", ADD COLUMN";
                if (i + 1 < n && !std::isspace(static_cast<unsigned char>(s[i + 1])))
                    out += ' ';  // "a int ,b int"
                expectColumn = !table.empty();
            } else {
                addDepth = 0;
                --depth;
            }
            ++i;
        } else {
            if (c == '(' && !ddl) {
                const std::string before = LastWord(out);
                const std::string inside = FirstWord(s.substr(i + 1, 16));
                if ((before == "FROM" || before == "JOIN") && (inside == "SELECT" || inside == "WITH"))
                    derivedCloses.push_back(depth + 1);
            }
            out += static_cast<char>(c);
            if (c == '(') {
                ++depth;
                expectColumn = createTable && depth == 1;
            } else if (c == ',' && createTable && depth == 1) {
                expectColumn = true;
            } else if (c == ')') {
                if (!toDateCloses.empty() && toDateCloses.back() == depth) {
                    out += "::timestamp(0)";
                    toDateCloses.pop_back();
                }
                if (!derivedCloses.empty() && derivedCloses.back() == depth) {
                    derivedCloses.pop_back();
                    if (!AliasFollows(s, i + 1))
                        out += " ql_oci_derived" + std::to_string(++derivedNames);
                }
                --depth;
            }
            ++i;
        }
    }
    r.ddl = ddl;
    for (const auto& d : declared)
        r.follow += (r.follow.empty() ? "" : "; ") + std::string("COMMENT ON COLUMN ") + table + "." + d.first +
                    " IS 'Oracle type " + d.second + "'";
    // GRANT ... ON s.t TO PUBLIC: Oracle has no schema right, so the schema's usage goes with it
    static const std::regex grantPublic(R"(^\s*GRANT\s+[\w\s,]+\s+ON\s+(\w+)\.\w+\s+TO\s+PUBLIC\s*;?\s*$)",
                                        std::regex::icase);
    std::smatch g;
    if (first == "GRANT" && std::regex_match(s, g, grantPublic))
        r.follow = "GRANT USAGE ON SCHEMA " + g[1].str() + " TO PUBLIC";
    if (first == "SELECT")
        NamedTableColumns(out, gb18030);
    return r;
}

std::vector<std::pair<size_t, size_t>> NameTokens(const std::string& s, bool gb18030)
{
    std::vector<std::pair<size_t, size_t>> names;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'') {
            size_t j = i + 1;
            while (j < n && !(s[j] == '\'' && (j + 1 >= n || s[j + 1] != '\'')))
                j += s[j] == '\'' ? 2 : 1;
            i = j + 1;
        } else if (c == '"') {
            const size_t j = s.find('"', i + 1);
            i = j == std::string::npos ? n : j + 1;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const size_t j = s.find('\n', i);
            i = j == std::string::npos ? n : j;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t j = s.find("*/", i + 2);
            i = j == std::string::npos ? n : j + 2;
        } else if (IsWordChar(c) && !std::isdigit(c) && c != '$') {
            size_t j = WordEnd(s, i, gb18030);
            while (j + 1 < n && s[j] == '.' && IsWordChar(static_cast<unsigned char>(s[j + 1])) &&
                   !std::isdigit(static_cast<unsigned char>(s[j + 1])))
                j = WordEnd(s, j + 1, gb18030);
            names.emplace_back(i, j - i);
            i = j;
        } else if (gb18030 && c >= 0x80) {
            i += 2;
        } else {
            ++i;
        }
    }
    return names;
}

}  // namespace Qel::Oci
