/*
 * Cuts a statement in UTF-8 into tokens in one pass from left to right. Tokenize skips white
 * space, picks a branch by the next byte, and each branch moves the index past what it took before
 * the token is stored. Text it cannot read ends the pass with an exception that names the
 * position. IsWord is how the parsers compare the resulting names with words of the dialect.
 */
#include "QlDaoSqlLexer.h"

#include "QlDaoException.h"
#include "QlDaoVariant.h"

#include <charconv>

namespace Qel {

namespace {

// Bytes from 0x80 up count as letters, so a non-ASCII character stays whole in a name without
// being decoded. The parameter is unsigned because a signed char would make those bytes negative.
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNamePart(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void Fail(int code, const char* what, size_t at)
{
    QlString text;
    text.Format("%s at character %d", what, int(at) + 1);
    throw QlDaoException(code, text);
}

}  // namespace

// Only the token's own letters are raised, so word must be given in upper case: the name from
// matches "FROM". A bracketed [from] never matches, which lets a field bear the name of a keyword.
bool QlDaoSqlToken::IsWord(const char* word) const
{
    if (kind != Name)
        return false;
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c != word[i])
            return false;
    }
    return i == text.size();
}

std::vector<QlDaoSqlToken> QlDaoSqlLexer::Tokenize(const std::string& utf8)
{
    std::vector<QlDaoSqlToken> tokens;
    const size_t n = utf8.size();
    size_t i = 0;
    while (true) {
        while (i < n && (utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\r' || utf8[i] == '\n'))
            ++i;
        QlDaoSqlToken t;
        // Taken after the white space, so it marks the token's first byte. The End token gets the
        // length of the text, which makes a cut up to the next token's offset work for the last
        // one too.
        t.offset = i;
        if (i >= n) {
            tokens.push_back(t);
            return tokens;
        }
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (IsNameStart(c)) {
            size_t j = i;
            while (j < n && IsNamePart(static_cast<unsigned char>(utf8[j])))
                ++j;
            t.kind = QlDaoSqlToken::Name;
            t.text = utf8.substr(i, j - i);
            i = j;
        } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(static_cast<unsigned char>(utf8[i + 1])))) {
            size_t j = i;
            while (j < n && IsDigit(static_cast<unsigned char>(utf8[j])))
                ++j;
            if (j < n && utf8[j] == '.') {
                ++j;
                while (j < n && IsDigit(static_cast<unsigned char>(utf8[j])))
                    ++j;
            }
            if (j < n && (utf8[j] == 'e' || utf8[j] == 'E')) {
                // An exponent is taken only when a digit follows: 1e5 is one number, while in 1e+
                // the index stays on the e and the check below refuses it, as it does 12abc.
                size_t k = j + 1;
                if (k < n && (utf8[k] == '+' || utf8[k] == '-'))
                    ++k;
                if (k < n && IsDigit(static_cast<unsigned char>(utf8[k]))) {
                    while (k < n && IsDigit(static_cast<unsigned char>(utf8[k])))
                        ++k;
                    j = k;
                }
            }
            if (j < n && IsNamePart(static_cast<unsigned char>(utf8[j])))
                Fail(QlDaoException::SyntaxError, "malformed number", i);
            t.kind = QlDaoSqlToken::Number;
            t.text = utf8.substr(i, j - i);
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            std::string content;
            while (true) {
                if (j >= n)
                    Fail(QlDaoException::SyntaxError, "unterminated string", i);
                if (utf8[j] == '\0')
                    Fail(QlDaoException::SyntaxError, "zero byte", j);
                if (static_cast<unsigned char>(utf8[j]) == c) {
                    // A doubled quote stands for one: 'it''s' gives it's. The other kind of quote
                    // is ordinary content.
                    if (j + 1 < n && static_cast<unsigned char>(utf8[j + 1]) == c) {
                        content += char(c);
                        j += 2;
                        continue;
                    }
                    break;
                }
                content += utf8[j++];
            }
            t.kind = QlDaoSqlToken::String;
            t.text = content;
            i = j + 1;
        } else if (c == '[') {
            const size_t close = utf8.find(']', i + 1);
            if (close == std::string::npos)
                Fail(QlDaoException::SyntaxError, "unterminated bracketed name", i);
            t.kind = QlDaoSqlToken::BracketName;
            t.text = utf8.substr(i + 1, close - i - 1);
            // The search stopped at the first closing bracket, so only an inner opening bracket, a
            // zero byte or no text at all is left to refuse.
            if (t.text.empty() || t.text.find('[') != std::string::npos ||
                t.text.find('\0') != std::string::npos)
                Fail(QlDaoException::InvalidName, "invalid bracketed name", i);
            i = close + 1;
        } else if (c == '#') {
            const size_t close = utf8.find('#', i + 1);
            double days = 0;
            if (close == std::string::npos ||
                !QlDaoVariant::ParseDate(utf8.data() + i + 1, int(close - i - 1), days))
                Fail(QlDaoException::SyntaxError, "invalid date", i);
            char buffer[40];
            // The shortest form that reads back as the same double. No terminator is written, so
            // r.ptr marks the end of the text.
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, days);
            t.kind = QlDaoSqlToken::Date;
            t.text.assign(buffer, r.ptr);
            i = close + 1;
        } else if (c == '?') {
            t.kind = QlDaoSqlToken::Parameter;
            t.text = "?";
            ++i;
        } else if (c == '<' || c == '>') {
            t.kind = QlDaoSqlToken::Symbol;
            t.text = char(c);
            // Joins <=, >= and <> when no space stands between the two characters; the increment
            // here takes the second one and the next line passes it.
            if (i + 1 < n && (utf8[i + 1] == '=' || (c == '<' && utf8[i + 1] == '>')))
                t.text += utf8[++i];
            ++i;
        } else if (c == '(' || c == ')' || c == ',' || c == ';' || c == '.' || c == '*' || c == '+' ||
                   c == '-' || c == '/' || c == '=') {
            // A sign is a token of its own and never part of a number, so -5 comes out as two
            // tokens.
            t.kind = QlDaoSqlToken::Symbol;
            t.text = char(c);
            ++i;
        } else if (c == '&') {
            Fail(QlDaoException::NotSupported, "the operator & is not supported", i);
        } else {
            Fail(QlDaoException::SyntaxError, "unexpected character", i);
        }
        tokens.push_back(t);
    }
}

}  // namespace Qel
