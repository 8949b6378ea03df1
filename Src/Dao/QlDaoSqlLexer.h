// QlDaoSqlLexer: the tokens of the engine's SQL dialect, read from UTF-8.
//
// Names are letters, digits, underscores and any non-ASCII character, or any
// text in brackets ("[a name]", which may not hold "[" or "]"); strings are
// quoted with ' or " (the quote doubled inside); "#...#" is a date; "?" is a
// parameter. Every other character, and a zero byte, is refused.
#pragma once

#include <string>
#include <vector>

namespace Qel {

class QlDaoSqlToken {
public:
    enum Kind { Name, BracketName, String, Number, Date, Parameter, Symbol, End };
    Kind kind = End;
    // Name: as written; BracketName and String: the content; Number: as
    // written; Date: the day count in shortest decimal form; Symbol: the
    // operator ("<>", "<=", "(" ...).
    std::string text;
    size_t offset = 0;  // byte offset in the statement

    bool Is(const char* symbol) const { return kind == Symbol && text == symbol; }
    // A plain (unbracketed) name equal to word without regard to ASCII case.
    bool IsWord(const char* word) const;
    bool IsName() const { return kind == Name || kind == BracketName; }
};

class QlDaoSqlLexer {
public:
    // All tokens of the text followed by one End token. Throws QlDaoException
    // (SyntaxError, NotSupported) at the first character it cannot read.
    static std::vector<QlDaoSqlToken> Tokenize(const std::string& utf8);
};

}  // namespace Qel
