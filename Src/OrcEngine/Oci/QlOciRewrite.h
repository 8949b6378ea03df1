// The statement text as the server is sent it: Oracle's text rewritten
// token by token outside literals, quoted names and comments.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Qel::Oci {

struct QlOciRewritten {
    std::string text;      // the text sent
    int placeholders = 0;  // bind positions, one per placeholder occurrence
    int error = 0;         // Oracle code when the text is refused (1756: unterminated literal)
    bool ddl = false;      // a statement that commits what is pending and then itself
    std::string follow;    // a statement sent after it (the schema right of a grant to PUBLIC)
    // RETURNING ... INTO :a, ...: the bind positions filled from the returned
    // row, in the order of the returned values (the last positions; the text
    // sent ends with the RETURNING list).
    std::vector<int> outBinds;
    // A query: where the top-level FROM starts in the text sent (npos: none).
    size_t selectFrom = std::string::npos;
    // ALTER USER u IDENTIFIED BY "p": the role and its clear password, which
    // the text sent never carries (it sends the password's SCRAM verifier).
    bool passwordChange = false;
    std::string role;
    std::string password;
};

// gb18030: the text is in GB18030 (two-byte characters whose second byte may
// look like ASCII); otherwise UTF-8.
QlOciRewritten RewriteStatement(const std::string& oracleText, bool gb18030 = true);

// The names of a text (words and dotted words such as s.t, outside literals,
// quoted names and comments): the offset and length of each.
std::vector<std::pair<size_t, size_t>> NameTokens(const std::string& text, bool gb18030 = true);

}  // namespace Qel::Oci
