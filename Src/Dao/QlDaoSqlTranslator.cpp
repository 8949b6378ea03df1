/*
 * Turns statements of the dialect into SQLite's SQL or, for data definition, into a description of
 * tables, fields and indexes. Translate looks at the first word: CREATE, DROP and ALTER go to
 * DdlParser, while the others are checked for their form and rewritten token by token by Walk,
 * which writes through an Emitter. For a SELECT with a FROM, SplitRowQuery and PickQuery then add
 * further texts made from the same tokens, when its form allows. Conditions take the same way
 * through Walk. All of this relies on the End token that closes the list, since the code often
 * looks one token ahead.
 */
#include "QlDaoSqlTranslator.h"

#include "QlDaoException.h"
#include "QlDaoSqlLexer.h"
#include "QlDaoText.h"

#include <cstring>
#include <vector>

namespace Qel {

namespace {

using Tokens = std::vector<QlDaoSqlToken>;

// Words of the dialect that SQLite reads the same way.
const char* const kKeywords[] = {"SELECT", "DISTINCT", "ALL",   "FROM",  "WHERE",  "AND",    "OR",   "NOT",
                                 "IN",     "IS",       "NULL",  "LIKE",  "BETWEEN", "AS",    "ORDER", "BY",
                                 "GROUP",  "HAVING",   "ASC",   "DESC",  "INNER",  "LEFT",   "RIGHT", "FULL",
                                 "OUTER",  "JOIN",     "ON",    "UPDATE", "SET",   "DELETE", "INSERT", "INTO",
                                 "VALUES", "EXISTS",   "UNION"};
// Words of the dialect outside the subset.
const char* const kUnsupported[] = {"TOP", "DISTINCTROW", "PIVOT", "TRANSFORM", "PARAMETERS", "PROCEDURE", "MOD",
                                    "XOR", "EQV", "IMP", "ANY", "SOME", "WITH", "OWNERACCESS"};

// The first name is compared with text raised by Upper, so it must be in upper case; the second is
// what is written into the SQL.
struct Function {
    const char* jet;
    const char* sqlite;
};
// The aggregates; StDev, Var, First and Last are the database's own.
const Function kFunctions[] = {{"COUNT", "count"},    {"SUM", "sum"},       {"AVG", "avg"},
                               {"MIN", "min"},        {"MAX", "max"},       {"STDEV", "DaoStDev"},
                               {"VAR", "DaoVar"},     {"FIRST", "DaoFirst"}, {"LAST", "DaoLast"}};
// The aggregates whose value is one of their argument's.
const char* const kPicks[] = {"MIN", "MAX", "FIRST", "LAST"};

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through unharmed.
std::string Upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return u;
}

bool InList(const std::string& upper, const char* const* list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (upper == list[i])
            return true;
    return false;
}

// Looks at the spelling alone. Callers have to check for a plain Name first, because a bracketed
// name may spell a keyword and still be a name.
bool IsKeyword(const std::string& upper)
{
    return InList(upper, kKeywords, sizeof kKeywords / sizeof kKeywords[0]);
}

const Function* FindFunction(const std::string& upper)
{
    for (const Function& f : kFunctions)
        if (upper == f.jet)
            return &f;
    return nullptr;
}

[[noreturn]] void Fail(int code, const std::string& what)
{
    throw QlDaoException(code, QlDaoText::Utf8(what));
}

// ---- Queries and data changes ---------------------------------------------------

class Emitter {
public:
    void Add(const std::string& piece)
    {
        // A space goes between pieces except around a dot, so t . a becomes "t"."a". Without the
        // space, two minus signs in a row would join into --, which starts a comment in SQLite.
        if (!m_out.empty() && m_out.back() != '.' && piece != ".")
            m_out += ' ';
        m_out += piece;
    }
    std::string m_out;
};

// The pattern of LIKE: * and ? become % and _, SQLite's own wildcards are
// escaped; the dialect's # and [lists] are not supported.
std::string LikePattern(const std::string& jet)
{
    std::string p;
    for (char c : jet) {
        switch (c) {
        case '*': p += '%'; break;
        case '?': p += '_'; break;
        case '%':
        case '_':
        // The backslash is escaped as well, because the ESCAPE clause below makes it special.
        case '\\':
            p += '\\';
            p += c;
            break;
        case '#':
        case '[': Fail(QlDaoException::NotSupported, "LIKE patterns with # or [ ] are not supported");
        default: p += c;
        }
    }
    // SQLite's LIKE has no escape character unless one is named. The pattern a*b_c comes out as
    // 'a%b\_c' ESCAPE '\'.
    return QlDaoSqlTranslator::QuoteText(p) + " ESCAPE '\\'";
}

// A name (t[i], or t[i] "." t[i + 2]) that the resolver gives a text for
// becomes that text; i then stands on its last token.
bool Resolved(const Tokens& t, size_t& i, size_t end, const QlDaoSqlTranslator::NameResolver* resolve, Emitter& e)
{
    // A name after a dot was already offered to the resolver together with its qualifier, so it is
    // not tried again alone.
    if (!resolve || (i > 0 && t[i - 1].Is(".")))
        return false;
    const bool qualified = i + 2 < end && t[i + 1].Is(".") && t[i + 2].IsName();
    const std::string text = qualified ? (*resolve)(t[i].text, t[i + 2].text) : (*resolve)(std::string(), t[i].text);
    // An empty text means that the resolver does not know the name. Nothing has been written and i
    // has not moved, so the caller can quote the name itself.
    if (text.empty())
        return false;
    e.Add(text);
    if (qualified)
        i += 2;
    return true;
}

// What Walk knows about one open parenthesis. function is set when it belongs to an aggregate
// call, and the counts and flags then serve to check the argument at the closing parenthesis.
struct Frame {
    const Function* function = nullptr;
    int commas = 0;
    bool empty = true;
    bool star = false;
    bool query = false;  // a subquery, whose names are its own tables'
};

// Looks at every open parenthesis and not just the innermost: in (SELECT a FROM t WHERE (b = 1))
// the name b stands in a plain pair inside the subquery.
bool InQuery(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames)
        if (f.query)
            return true;
    return false;
}

// Translates tokens [begin, end) of a query, change or condition; with a
// resolver, names it resolves become numbered parameters.
std::string Walk(const Tokens& t, size_t begin, size_t end, int& parameters, bool allowSemicolon,
                 const QlDaoSqlTranslator::NameResolver* resolve = nullptr)
{
    Emitter e;
    std::vector<Frame> frames;
    bool likePending = false;
    for (size_t i = begin; i < end; ++i) {
        const QlDaoSqlToken& tok = t[i];
        // Any token but the closing one shows that the innermost parenthesis has content, so only
        // a call such as SUM() stays empty. A star counts only right after the opening
        // parenthesis: COUNT(*) sets it, SUM(a*b) does not.
        if (!frames.empty() && !tok.Is(")")) {
            frames.back().empty = false;
            if (tok.Is("*") && i > 0 && t[i - 1].Is("("))
                frames.back().star = true;
        }
        // Wildcards can be rewritten only in a pattern known now, so a field, a parameter or an
        // expression after LIKE is refused.
        if (likePending && tok.kind != QlDaoSqlToken::String)
            Fail(QlDaoException::NotSupported, "LIKE takes a quoted pattern");
        switch (tok.kind) {
        case QlDaoSqlToken::Name: {
            // Checked before anything else is made of the name, so that a statement cannot reach
            // the layer's own tables, such as _DaoSaveRecord, or those of SQLite.
            if (QlDaoSqlTranslator::IsReservedName(tok.text))
                Fail(QlDaoException::InputTableNotFound, "the name '" + tok.text + "' is not available");
            const std::string w = Upper(tok.text);
            // In INSERT INTO t (a, b) the parenthesis opens a field list, so the name after INTO
            // is not a call. Looking at i + 1 is within bounds because the End token lies at or
            // after end.
            const bool call = t[i + 1].Is("(") && !(i > begin && t[i - 1].IsWord("INTO"));
            // The dialect's true is -1, whereas SQLite would read TRUE as 1. The order of these
            // tests matters too: keywords come before calls, so IN ( and VALUES ( are not looked
            // up as functions.
            if (w == "TRUE") {
                e.Add("-1");
            } else if (w == "FALSE") {
                e.Add("0");
            } else if (IsKeyword(w)) {
                e.Add(w);
                likePending = w == "LIKE";
            } else if (InList(w, kUnsupported, sizeof kUnsupported / sizeof kUnsupported[0])) {
                Fail(QlDaoException::NotSupported, "'" + tok.text + "' is not supported");
            } else if (call) {
                const Function* f = FindFunction(w);
                if (!f)
                    Fail(QlDaoException::UndefinedFunction, "undefined function '" + tok.text + "'");
                e.Add(f->sqlite);
                // The frame is pushed here, with its function, because the loop will not see this
                // parenthesis again; the closing one finds the frame and checks the argument.
                Frame frame;
                frame.function = f;
                frames.push_back(frame);
                e.Add("(");
                ++i;  // the parenthesis is taken with the function
            } else if (!Resolved(t, i, end, InQuery(frames) ? nullptr : resolve, e)) {
                e.Add(QlDaoSqlTranslator::QuoteName(tok.text));
            }
            break;
        }
        case QlDaoSqlToken::BracketName:
            if (QlDaoSqlTranslator::IsReservedName(tok.text))
                Fail(QlDaoException::InputTableNotFound, "the name '" + tok.text + "' is not available");
            if (!Resolved(t, i, end, InQuery(frames) ? nullptr : resolve, e))
                e.Add(QlDaoSqlTranslator::QuoteName(tok.text));
            break;
        case QlDaoSqlToken::String:
            if (likePending) {
                e.Add(LikePattern(tok.text));
                likePending = false;
            } else {
                // The dialect also quotes strings with ", which SQLite takes for a name, so each
                // string is written anew in single quotes.
                e.Add(QlDaoSqlTranslator::QuoteText(tok.text));
            }
            break;
        case QlDaoSqlToken::Number:
        case QlDaoSqlToken::Date: e.Add(tok.text); break;
        case QlDaoSqlToken::Parameter:
            if (resolve)
                Fail(QlDaoException::TooFewParameters, "a condition on values takes no parameters");
            // Added to and not reset, so one counter can run through several calls; it must hold a
            // number before the first.
            ++parameters;
            e.Add("?");
            break;
        case QlDaoSqlToken::Symbol:
            if (tok.Is("(")) {
                frames.push_back(Frame());
                // Marks a subquery, from here to its closing parenthesis.
                frames.back().query = t[i + 1].IsWord("SELECT");
                e.Add("(");
            } else if (tok.Is(")")) {
                if (frames.empty())
                    Fail(QlDaoException::SyntaxError, "unmatched )");
                // Commas in nested parentheses were counted in their own frames, so commas here
                // separate arguments of this very call: COUNT(a, b) has one and is refused.
                const Frame f = frames.back();
                frames.pop_back();
                if (f.function) {
                    if (f.empty || f.commas > 0)
                        Fail(QlDaoException::SyntaxError,
                             std::string("the aggregate ") + f.function->jet + " takes one argument");
                    // COUNT is the only aggregate that takes a star.
                    if (f.star && std::strcmp(f.function->jet, "COUNT") != 0)
                        Fail(QlDaoException::SyntaxError, std::string(f.function->jet) + "(*) is not valid");
                }
                e.Add(")");
            } else if (tok.Is(",")) {
                if (!frames.empty())
                    ++frames.back().commas;
                e.Add(",");
            } else if (tok.Is("/")) {
                // With this factor 7/2 becomes 7 *1.0/ 2 and gives 3.5, where SQLite's division of
                // integers would give 3.
                e.Add("*1.0/");  // division of the dialect is never integral
            } else if (tok.Is(";")) {
                // A semicolon is accepted only as the last token, and it is not copied to the
                // output.
                if (!allowSemicolon || i + 1 != end)
                    Fail(QlDaoException::TrailingCharacters, "characters after the end of the statement");
            } else {
                e.Add(tok.text);
            }
            break;
        case QlDaoSqlToken::End: break;
        }
    }
    // Catches a LIKE that is the last token, which the check inside the loop cannot see.
    if (likePending)
        Fail(QlDaoException::NotSupported, "LIKE takes a quoted pattern");
    if (!frames.empty())
        Fail(QlDaoException::SyntaxError, "unmatched (");
    return e.m_out;
}

// ---- Data definition ----------------------------------------------------------

struct TypeName {
    // In upper case, as IsWord needs it.
    const char* word;
    int type;
    int attributes;
};
// Field runs through the whole table and keeps the last match, so a word should stand here once.
const TypeName kTypeNames[] = {
    {"BIT", QlDaoFieldInfo::Boolean, 0},         {"YESNO", QlDaoFieldInfo::Boolean, 0},
    {"LOGICAL", QlDaoFieldInfo::Boolean, 0},     {"LOGICAL1", QlDaoFieldInfo::Boolean, 0},
    {"BOOLEAN", QlDaoFieldInfo::Boolean, 0},     {"BYTE", QlDaoFieldInfo::Byte, 0},
    {"INTEGER1", QlDaoFieldInfo::Byte, 0},       {"TINYINT", QlDaoFieldInfo::Byte, 0},
    {"SHORT", QlDaoFieldInfo::Integer, 0},       {"SMALLINT", QlDaoFieldInfo::Integer, 0},
    {"INTEGER2", QlDaoFieldInfo::Integer, 0},    {"LONG", QlDaoFieldInfo::Long, 0},
    {"INT", QlDaoFieldInfo::Long, 0},            {"INTEGER", QlDaoFieldInfo::Long, 0},
    {"INTEGER4", QlDaoFieldInfo::Long, 0},       {"COUNTER", QlDaoFieldInfo::Long, QlDaoFieldInfo::AutoIncrField},
    {"AUTOINCREMENT", QlDaoFieldInfo::Long, QlDaoFieldInfo::AutoIncrField},
    {"CURRENCY", QlDaoFieldInfo::Currency, 0},   {"MONEY", QlDaoFieldInfo::Currency, 0},
    {"SINGLE", QlDaoFieldInfo::Single, 0},       {"REAL", QlDaoFieldInfo::Single, 0},
    {"FLOAT4", QlDaoFieldInfo::Single, 0},       {"IEEESINGLE", QlDaoFieldInfo::Single, 0},
    {"DOUBLE", QlDaoFieldInfo::Double, 0},       {"FLOAT", QlDaoFieldInfo::Double, 0},
    {"FLOAT8", QlDaoFieldInfo::Double, 0},       {"NUMBER", QlDaoFieldInfo::Double, 0},
    {"IEEEDOUBLE", QlDaoFieldInfo::Double, 0},   {"DATETIME", QlDaoFieldInfo::Date, 0},
    {"DATE", QlDaoFieldInfo::Date, 0},           {"TIME", QlDaoFieldInfo::Date, 0},
    {"TIMESTAMP", QlDaoFieldInfo::Date, 0},      {"BINARY", QlDaoFieldInfo::Binary, 0},
    {"VARBINARY", QlDaoFieldInfo::Binary, 0},    {"TEXT", QlDaoFieldInfo::Text, 0},
    {"VARCHAR", QlDaoFieldInfo::Text, 0},        {"CHAR", QlDaoFieldInfo::Text, 0},
    {"CHARACTER", QlDaoFieldInfo::Text, 0},      {"ALPHANUMERIC", QlDaoFieldInfo::Text, 0},
    {"STRING", QlDaoFieldInfo::Text, 0},         {"NVARCHAR", QlDaoFieldInfo::Text, 0},
    {"NCHAR", QlDaoFieldInfo::Text, 0},          {"MEMO", QlDaoFieldInfo::Memo, 0},
    {"LONGTEXT", QlDaoFieldInfo::Memo, 0},       {"LONGCHAR", QlDaoFieldInfo::Memo, 0},
    {"NOTE", QlDaoFieldInfo::Memo, 0},           {"NTEXT", QlDaoFieldInfo::Memo, 0},
    {"LONGBINARY", QlDaoFieldInfo::LongBinary, 0}, {"OLEOBJECT", QlDaoFieldInfo::LongBinary, 0},
    {"GENERAL", QlDaoFieldInfo::LongBinary, 0},  {"IMAGE", QlDaoFieldInfo::LongBinary, 0},
    {"GUID", QlDaoFieldInfo::Guid, 0},           {"UNIQUEIDENTIFIER", QlDaoFieldInfo::Guid, 0},
    {"DECIMAL", QlDaoFieldInfo::Decimal, 0},     {"NUMERIC", QlDaoFieldInfo::Decimal, 0},
    {"DEC", QlDaoFieldInfo::Decimal, 0},
};

// Reads a data definition by recursive descent, with m_i as the one position in the tokens. Word
// and Symbol move on only when they match, so a failed test costs nothing and the next alternative
// can be tried; the Expect forms throw instead. Text and tokens are held by reference and must
// outlive the parser.
class DdlParser {
public:
    DdlParser(const std::string& text, const Tokens& t) : m_text(text), m_t(t) {}

    QlDaoSqlStatement Parse()
    {
        QlDaoSqlStatement s;
        if (Word("CREATE")) {
            if (Word("TABLE")) {
                s.kind = QlDaoSqlStatement::CreateTable;
                s.table = Name();
                Expect("(");
                do
                    Element(s);
                while (Symbol(","));
                Expect(")");
            } else {
                // UNIQUE is optional, but once TABLE has not matched, INDEX has to follow.
                const bool unique = Word("UNIQUE");
                ExpectWord("INDEX");
                s.kind = QlDaoSqlStatement::CreateIndex;
                QlDaoIndexInfo index;
                index.name = QlDaoText::Utf8(Name());
                index.unique = unique;
                ExpectWord("ON");
                s.table = Name();
                Columns(index, true);
                // One option at most is read; a second would stop at the check for the end of the
                // statement.
                if (Word("WITH")) {
                    if (Word("PRIMARY")) {
                        // A primary index is unique too, whether or not UNIQUE was written.
                        index.primary = index.unique = true;
                    } else if (Word("DISALLOW")) {
                        ExpectWord("NULL");
                        index.required = true;
                    } else {
                        ExpectWord("IGNORE");
                        ExpectWord("NULL");
                        index.ignoreNulls = true;
                    }
                }
                s.indexes.Add(index);
            }
        } else if (Word("DROP")) {
            if (Word("TABLE")) {
                s.kind = QlDaoSqlStatement::DropTable;
                s.table = Name();
            } else {
                ExpectWord("INDEX");
                s.kind = QlDaoSqlStatement::DropIndex;
                s.dropName = Name();
                ExpectWord("ON");
                s.table = Name();
            }
        } else {
            ExpectWord("ALTER");
            ExpectWord("TABLE");
            s.table = Name();
            if (Word("ADD")) {
                // Only peeks, because Element has to see the word itself to tell a constraint from
                // a field.
                if (Peek().IsWord("CONSTRAINT") || Peek().IsWord("PRIMARY") || Peek().IsWord("UNIQUE")) {
                    s.kind = QlDaoSqlStatement::CreateIndex;
                    Element(s);
                } else {
                    s.kind = QlDaoSqlStatement::AddField;
                    // COLUMN is optional, so the result is not looked at.
                    Word("COLUMN");
                    Element(s);
                }
            } else if (Word("DROP")) {
                if (Word("CONSTRAINT")) {
                    // Constraints are kept as indexes, so dropping one is dropping an index by its
                    // name.
                    s.kind = QlDaoSqlStatement::DropIndex;
                } else {
                    Word("COLUMN");
                    s.kind = QlDaoSqlStatement::DropField;
                }
                s.dropName = Name();
            } else {
                Fail(QlDaoException::NotSupported, "ALTER TABLE supports ADD and DROP only");
            }
        }
        // One closing semicolon may stand here, and then nothing but the End token.
        Symbol(";");
        if (Peek().kind != QlDaoSqlToken::End)
            Fail(QlDaoException::TrailingCharacters, "characters after the end of the statement");
        return s;
    }

private:
    const QlDaoSqlToken& Peek() const { return m_t[m_i]; }
    // Takes the next token when it matches.
    bool Take(bool matches)
    {
        // Callers test for a particular word or symbol, which the End token never matches, so the
        // position cannot pass the end this way.
        if (matches)
            ++m_i;
        return matches;
    }
    static void Require(bool taken, const char* what)
    {
        if (!taken)
            Fail(QlDaoException::SyntaxError, std::string("syntax error in data definition: ") + what + " expected");
    }
    bool Word(const char* w) { return Take(Peek().IsWord(w)); }
    void ExpectWord(const char* w) { Require(Word(w), w); }
    bool Symbol(const char* s) { return Take(Peek().Is(s)); }
    void Expect(const char* s) { Require(Symbol(s), s); }
    std::string Name()
    {
        // Keywords are not refused here: a table or field may be called by any plain or bracketed
        // name that IsValidName accepts.
        const QlDaoSqlToken& tok = Peek();
        if (!tok.IsName())
            Fail(QlDaoException::SyntaxError, "syntax error in data definition: a name expected");
        if (!QlDaoSqlTranslator::IsValidName(tok.text))
            Fail(QlDaoException::InvalidName, "'" + tok.text + "' is not a valid name");
        ++m_i;
        return tok.text;
    }
    int Number()
    {
        // Only whole numbers of up to six digits pass, so 1.5 and 1e3 are refused and stoi cannot
        // overflow.
        const QlDaoSqlToken& tok = Peek();
        if (tok.kind != QlDaoSqlToken::Number || tok.text.size() > 6 ||
            tok.text.find_first_not_of("0123456789") != std::string::npos)
            Fail(QlDaoException::SyntaxError, "syntax error in data definition: a size expected");
        ++m_i;
        return std::stoi(tok.text);
    }
    void Columns(QlDaoIndexInfo& index, bool withOrder)
    {
        Expect("(");
        do {
            QlDaoIndexField field;
            field.name = QlDaoText::Utf8(Name());
            // Without withOrder, as for constraints, ASC or DESC is left standing and the closing
            // parenthesis is then missed.
            if (withOrder) {
                if (Word("DESC"))
                    field.descending = true;
                else
                    Word("ASC");
            }
            index.fields.Add(field);
        } while (Symbol(","));
        Expect(")");
    }
    // A constraint ([CONSTRAINT name] PRIMARY KEY | UNIQUE (fields)) or a
    // field with its type and options.
    void Element(QlDaoSqlStatement& s)
    {
        // The name is read first because it may only precede a constraint; when a field follows
        // it, the statement is refused below.
        std::string constraintName;
        if (Word("CONSTRAINT"))
            constraintName = Name();
        if (Peek().IsWord("PRIMARY") || Peek().IsWord("UNIQUE")) {
            QlDaoIndexInfo index;
            if (Word("PRIMARY")) {
                ExpectWord("KEY");
                index.primary = true;
            } else {
                // The peek above has shown this to be UNIQUE, so it is stepped over without
                // another test.
                ++m_i;
            }
            index.unique = true;
            index.name = QlDaoText::Utf8(!constraintName.empty() ? constraintName
                                         : index.primary           ? "PrimaryKey"
                                                                   : "UniqueKey");
            Columns(index, false);
            s.indexes.Add(index);
            return;
        }
        if (!constraintName.empty())
            Fail(QlDaoException::SyntaxError, "syntax error in CONSTRAINT clause");
        Field(s);
    }
    void Field(QlDaoSqlStatement& s)
    {
        QlDaoFieldInfo field;
        const std::string name = Name();
        field.name = QlDaoText::Utf8(name);
        // A reference into the token list, which does not change, so it stays good after m_i moves
        // on.
        const QlDaoSqlToken& typeToken = Peek();
        const TypeName* type = nullptr;
        for (const TypeName& candidate : kTypeNames)
            if (typeToken.IsWord(candidate.word))
                type = &candidate;
        if (!type)
            Fail(QlDaoException::InvalidFieldType, "'" + typeToken.text + "' is not a field type");
        ++m_i;
        field.type = type->type;
        field.attributes = type->attributes;
        field.size = QlDaoFieldInfo::GetFixedSize(field.type);
        // Sized types start at the largest size, which a number in parentheses replaces: TEXT is
        // as long as allowed, TEXT(50) takes 50. For other types the number is read and dropped.
        if (QlDaoFieldInfo::IsSizedType(field.type))
            field.size = QlDaoFieldInfo::MaxTextSize;
        if (Symbol("(")) {
            if (field.attributes & QlDaoFieldInfo::AutoIncrField)
                Fail(QlDaoException::NotSupported, "counters start at 1 and step by 1");
            const int size = Number();
            if (Symbol(","))
                Number();  // the scale of a decimal: values are held as doubles
            Expect(")");
            if (QlDaoFieldInfo::IsSizedType(field.type))
                field.size = size;
        }
        // The options may come in any order and number; the first token that is none of them ends
        // the field and is left for the caller.
        while (true) {
            if (Word("NOT")) {
                ExpectWord("NULL");
                field.required = true;
            } else if (Word("NULL")) {
            } else if (Word("DEFAULT")) {
                const size_t first = m_i;
                Symbol("-");
                if (Peek().kind == QlDaoSqlToken::End)
                    Fail(QlDaoException::SyntaxError, "DEFAULT without a value");
                ++m_i;
                // The default is cut from the source text, because a token no longer has its
                // quotes or # signs. The cut runs to the start of the next token: in DEFAULT 'a'
                // NOT NULL it gives 'a' and a blank, which the loop below takes off.
                const size_t from = m_t[first].offset;
                std::string text = m_text.substr(from, m_t[m_i].offset - from);
                while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
                    text.pop_back();
                // Called for its check alone, which throws when the text is not a constant. The
                // field keeps the default as it was written, not the translation.
                QlDaoSqlTranslator::TranslateDefault(text);
                field.defaultValue = QlDaoText::Utf8(text);
            } else if (Peek().IsWord("PRIMARY") || Peek().IsWord("UNIQUE") || Peek().IsWord("CONSTRAINT")) {
                std::string constraintName;
                if (Word("CONSTRAINT"))
                    constraintName = Name();
                QlDaoIndexInfo index;
                if (Word("PRIMARY")) {
                    ExpectWord("KEY");
                    index.primary = true;
                } else {
                    ExpectWord("UNIQUE");
                }
                index.unique = true;
                // An unnamed UNIQUE takes the field's name, so Code gives Code_Unique and two such
                // fields of one table do not clash.
                index.name = QlDaoText::Utf8(!constraintName.empty() ? constraintName
                                             : index.primary           ? "PrimaryKey"
                                                                       : name + "_Unique");
                QlDaoIndexField f;
                f.name = field.name;
                index.fields.Add(f);
                s.indexes.Add(index);
            } else {
                break;
            }
        }
        s.fields.Add(field);
    }

    const std::string& m_text;
    const Tokens& m_t;
    size_t m_i = 0;
};

}  // namespace

namespace {
// Text between quotes, the quote doubled inside.
std::string Quoted(const std::string& text, char quote)
{
    // The text it's in single quotes becomes 'it''s', so a quote inside cannot end the literal or
    // name early.
    std::string q(1, quote);
    for (char c : text) {
        q += c;
        if (c == quote)
            q += quote;
    }
    return q + quote;
}
// A SELECT of the rows of one table: its field list, its one FROM item and
// what follows, for a recordset that reads the table row by row.
void SplitRowQuery(const Tokens& t, size_t from, QlDaoSqlStatement& s)
{
    // The texts are set only at the very end, so each early return leaves them unset and the query
    // counts as one that cannot be read row by row. Index end is the End token, and first stands
    // after SELECT.
    const size_t end = t.size() - 1;
    size_t first = 1;
    if (t[first].IsWord("ALL"))
        ++first;
    // With DISTINCT or an aggregate, a row of the result is no longer one row of the table.
    for (size_t i = first; i < from; ++i)
        if (t[i].IsWord("DISTINCT") || (t[i].kind == QlDaoSqlToken::Name && t[i + 1].Is("(") &&
                                        FindFunction(Upper(t[i].text))))
            return;
    size_t k = from + 1;
    // A subquery in FROM starts with a parenthesis and drops out here.
    if (!t[k].IsName() || (t[k].kind == QlDaoSqlToken::Name && IsKeyword(Upper(t[k].text))))
        return;
    const std::string table = t[k++].text;
    if (t[k].IsWord("AS"))
        ++k;
    if (t[k].kind == QlDaoSqlToken::BracketName ||
        (t[k].kind == QlDaoSqlToken::Name && !IsKeyword(Upper(t[k].text))))
        ++k;  // the alias
    const size_t tail = k;
    int depth = 0;
    for (; k < end; ++k) {
        // Only words outside parentheses count, since a subquery in the WHERE clause may well
        // group or join.
        const QlDaoSqlToken& tok = t[k];
        if (tok.Is("("))
            ++depth;
        else if (tok.Is(")"))
            --depth;
        else if (depth == 0 && (tok.IsWord("GROUP") || tok.IsWord("HAVING") || tok.IsWord("UNION") ||
                                tok.IsWord("JOIN") || tok.IsWord("INNER") || tok.IsWord("LEFT") ||
                                tok.IsWord("RIGHT") || tok.IsWord("FULL")))
            return;
    }
    // Another table (a comma, a join) would stand here.
    if (tail < end && !t[tail].IsWord("WHERE") && !t[tail].IsWord("ORDER") && !t[tail].Is(";"))
        return;
    // This count is thrown away; the one the statement reports comes from the walk over the whole
    // text in Translate.
    int parameters = 0;
    // SELECT a FROM t AS x WHERE b = 1 splits into "a", then "t" AS "x", then WHERE "b" = 1. Only
    // the last part may end with a semicolon.
    s.fieldsSql = Walk(t, first, from, parameters, false);
    s.fromSql = Walk(t, from + 1, tail, parameters, false);
    s.tailSql = Walk(t, tail, end, parameters, true);
    s.rowTable = table;
}

// The columns of a SELECT [first, from) that pick a value of their argument
// give, in a query over the same FROM, that argument in their place.
void PickQuery(const Tokens& t, size_t from, QlDaoSqlStatement& s)
{
    const size_t end = t.size() - 1;
    // Becomes the first WHERE, GROUP, HAVING, ORDER or semicolon outside parentheses. The new
    // query stops there, so it has the same FROM but no conditions or grouping. The scan still
    // goes on, to find a UNION, for which no such query is made.
    size_t fromEnd = end;
    int depth = 0;
    for (size_t k = from + 1; k < end; ++k) {
        if (t[k].Is("("))
            ++depth;
        else if (t[k].Is(")"))
            --depth;
        else if (depth == 0 && t[k].IsWord("UNION"))
            return;
        else if (depth == 0 && fromEnd == end &&
                 (t[k].IsWord("WHERE") || t[k].IsWord("GROUP") || t[k].IsWord("HAVING") || t[k].IsWord("ORDER") ||
                  t[k].Is(";")))
            fromEnd = k;
    }
    size_t a = 1;
    if (t[a].IsWord("ALL") || t[a].IsWord("DISTINCT"))
        ++a;
    std::string columns;
    bool picks = false;
    int parameters = 0;
    while (a < from) {
        size_t b = a;
        // Moves b to the next comma outside parentheses, or to FROM, so tokens [a, b) are one
        // column.
        for (depth = 0; b < from && !(depth == 0 && t[b].Is(",")); ++b)
            depth += t[b].Is("(") ? 1 : t[b].Is(")") ? -1 : 0;
        std::string column;
        if (t[a].kind == QlDaoSqlToken::Name && t[a + 1].Is("(") &&
            InList(Upper(t[a].text), kPicks, sizeof kPicks / sizeof kPicks[0])) {
            size_t close = a + 2;
            // Starts inside the call at depth 1 and stops at the parenthesis that closes it,
            // passing over nested pairs.
            for (depth = 1; close < b; ++close) {
                depth += t[close].Is("(") ? 1 : t[close].Is(")") ? -1 : 0;
                if (depth == 0)
                    break;
            }
            // The call alone, or with its alias.
            const bool alone = close + 1 == b || t[close + 1].IsWord("AS") ||
                               (close + 2 == b && t[close + 1].IsName());
            // There must be an argument, and nothing but an alias after the call: MAX(a) AS m is
            // replaced by "a", while MAX(a) + 1 is kept as it stands.
            if (close < b && close > a + 2 && alone) {
                column = Walk(t, a + 2, close, parameters, false);
                picks = true;
            }
        }
        // Any other column is translated whole, with its alias, so the number and order of columns
        // stay the same.
        if (column.empty())
            column = Walk(t, a, b, parameters, false);
        columns += (columns.empty() ? "" : ", ") + column;
        a = b + 1;
    }
    // SELECT MAX(Price) AS p, COUNT(*) FROM t WHERE k = 1 gives SELECT "Price", count ( * ) FROM
    // "t". Without a picking column no text is set.
    if (picks)
        s.pickSql = "SELECT " + columns + " " + Walk(t, from, fromEnd, parameters, false);
}

}  // namespace

std::string QlDaoSqlTranslator::QuoteName(const std::string& name)
{
    return Quoted(name, '"');
}

std::string QlDaoSqlTranslator::QuoteText(const std::string& text)
{
    return Quoted(text, '\'');
}

bool QlDaoSqlTranslator::IsReservedName(const std::string& name)
{
    // Seven characters are enough for the longer prefix, sqlite_. Lower case makes _DAO and _Dao
    // the same.
    const std::string lower = QlDaoText::Lower(name.substr(0, 7));
    return lower.compare(0, 4, "_dao") == 0 || lower == "sqlite_";
}

bool QlDaoSqlTranslator::IsValidName(const std::string& name)
{
    if (name.empty() || name[0] == ' ' || IsReservedName(name))
        return false;
    int characters = 0;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '.' || c == '!' || c == '`' || c == '[' || c == ']')
            return false;
        // Counts every byte that does not continue a UTF-8 character, so a letter of two bytes
        // counts once towards the 64.
        if ((c & 0xC0) != 0x80)
            ++characters;
    }
    return characters <= 64;
}

std::string QlDaoSqlTranslator::TranslateDefault(const std::string& jet)
{
    Tokens t;
    try {
        t = QlDaoSqlLexer::Tokenize(jet);
    } catch (const QlDaoException&) {
        // Whatever the lexer objects to, the caller is told that the default is not a constant.
        Fail(QlDaoException::InvalidArgument, "the default value '" + jet + "' is not a constant");
    }
    size_t i = 0;
    const bool negative = t[0].Is("-");
    if (negative)
        ++i;
    // An optional minus, one token and the End token: 5 makes two tokens with i at 0, -5 makes
    // three with i at 1. An empty text has only the End token and fails below.
    if (t.size() == i + 2) {
        const QlDaoSqlToken& v = t[i];
        if (v.kind == QlDaoSqlToken::Number)
            return (negative ? "-" : "") + v.text;
        // A minus goes with a number only, so -TRUE or a minus before a string is refused.
        if (!negative) {
            if (v.kind == QlDaoSqlToken::String)
                return QuoteText(v.text);
            if (v.kind == QlDaoSqlToken::Date)
                return v.text;
            if (v.IsWord("TRUE"))
                return "-1";
            if (v.IsWord("FALSE"))
                return "0";
            if (v.IsWord("NULL"))
                return "NULL";
        }
    }
    Fail(QlDaoException::InvalidArgument, "the default value '" + jet + "' is not a constant");
}

std::string QlDaoSqlTranslator::TranslateCondition(const std::string& jet, int& parameterCount)
{
    const Tokens t = QlDaoSqlLexer::Tokenize(jet);
    // Blank text yields the End token alone.
    if (t.size() < 2)
        Fail(QlDaoException::SyntaxError, "an empty condition");
    parameterCount = 0;
    // The parentheses keep the condition one operand: a = 1 OR b = 2 joined to something by AND
    // would otherwise be read in another grouping.
    return "(" + Walk(t, 0, t.size() - 1, parameterCount, false) + ")";
}

std::string QlDaoSqlTranslator::TranslateCondition(const std::string& jet, const NameResolver& resolve)
{
    const Tokens t = QlDaoSqlLexer::Tokenize(jet);
    if (t.size() < 2)
        Fail(QlDaoException::SyntaxError, "an empty condition");
    // Stays 0, because Walk refuses a ? whenever it has a resolver.
    int parameters = 0;
    return "(" + Walk(t, 0, t.size() - 1, parameters, false, &resolve) + ")";
}

QlDaoSqlStatement QlDaoSqlTranslator::Translate(const std::string& jet)
{
    const Tokens t = QlDaoSqlLexer::Tokenize(jet);
    const QlDaoSqlToken& first = t[0];
    if (first.IsWord("CREATE") || first.IsWord("DROP") || first.IsWord("ALTER"))
        return DdlParser(jet, t).Parse();

    QlDaoSqlStatement s;
    size_t begin = 0;
    const size_t end = t.size() - 1;
    std::string prefix;
    // Zero means that no FROM was found, as index 0 is the SELECT itself.
    size_t from = 0;
    if (first.IsWord("SELECT")) {
        s.kind = QlDaoSqlStatement::Select;
        int depth = 0;
        for (size_t i = 1; i < end; ++i) {
            if (t[i].Is("("))
                ++depth;
            else if (t[i].Is(")"))
                --depth;
            else if (depth == 0 && t[i].IsWord("FROM")) {
                from = i;
                break;
            } else if (depth == 0 && t[i].IsWord("INTO"))
                Fail(QlDaoException::NotSupported, "SELECT ... INTO is not supported");
        }
    } else if (first.IsWord("INSERT")) {
        s.kind = QlDaoSqlStatement::Insert;
        if (!t[1].IsWord("INTO") || !t[2].IsName())
            Fail(QlDaoException::SyntaxError, "syntax error in INSERT INTO statement");
    } else if (first.IsWord("UPDATE")) {
        s.kind = QlDaoSqlStatement::Update;
        // SET has to follow the name directly, so an alias, a second table or a join is refused
        // here.
        if (!t[1].IsName() || !t[2].IsWord("SET"))
            Fail(QlDaoException::NotSupported, "UPDATE takes one table");
    } else if (first.IsWord("DELETE")) {
        s.kind = QlDaoSqlStatement::Delete;
        // DELETE * FROM t, DELETE t.* FROM t: the rows of t.
        size_t i = 1;
        if (t[i].Is("*"))
            ++i;
        else if (t[i].IsName() && t[i + 1].Is(".") && t[i + 2].Is("*"))
            i += 3;
        if (!t[i].IsWord("FROM"))
            Fail(QlDaoException::SyntaxError, "syntax error in DELETE statement");
        // The walk starts at FROM, which leaves out a star or t.* that SQLite does not accept, and
        // the word DELETE is put back in front afterwards.
        prefix = "DELETE";
        begin = i;
        for (size_t k = i; k < end; ++k)
            if (t[k].IsWord("JOIN"))
                Fail(QlDaoException::NotSupported, "DELETE takes one table");
    } else {
        Fail(QlDaoException::InvalidStatement,
             "invalid statement; expected DELETE, INSERT, SELECT, UPDATE or data definition");
    }
    // Runs over the whole statement before the extra texts are made, so its errors come first and
    // each parameter is counted once.
    s.sql = Walk(t, begin, end, s.parameterCount, true);
    if (!prefix.empty())
        s.sql = prefix + " " + s.sql;
    if (from > 0) {
        SplitRowQuery(t, from, s);
        PickQuery(t, from, s);
    }
    return s;
}

}  // namespace Qel
