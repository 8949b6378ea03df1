/*
 * Keeps an XML document as one string beside a table of records that hold element offsets and
 * links to parent, first child and next sibling. Setting or loading text parses it into the table;
 * reading scans the string at the recorded offsets. An edit changes the string and shifts the
 * offsets behind the change, so the two must be kept in step. The cursor consists of a parent, a
 * main and a child position, from which finding, adding and removing start. Index 0 means no
 * element and is also the record above the top element.
 */
#include "QlMarkup.h"

#include "QlPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Qel {

namespace {

// The record table is split into segments of 65536 records, so growing it reallocates the last
// segment and leaves the full ones in place.
const int kSegBits = 16;
const int kSegSize = 1 << kSegBits;
// Offsets are signed 32-bit: documents stay below this length.
const size_t kMaxDocLength = 0x7FFFFF00u;

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// These characters end an unquoted token, and each is a token of its own when one starts with it.
// Quotes are missing here because x_FindToken looks for them only at the start of a token.
inline bool IsDelimiter(char c)
{
    return IsBlank(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!';
}

// The message with its %s replaced by the element name.
std::string WithName(const char* format, const std::string& name)
{
    std::string text(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

// Returns an offset from the start of s, or -1. A negative start counts as 0, and a start at or
// past len finds nothing.
int Find(const char* s, int len, int from, char c)
{
    if (from < 0)
        from = 0;
    if (from >= len)
        return -1;
    const void* p = std::memchr(s + from, c, size_t(len - from));
    return p ? int(static_cast<const char*>(p) - s) : -1;
}

int FindText(const char* s, int len, int from, const char* what)
{
    if (from < 0 || from >= len)
        return -1;
    const size_t n = std::strlen(what);
    const char* end = s + len;
    for (const char* p = s + from; size_t(end - p) >= n;) {
        // memchr is limited to the places where the whole text still fits, so the memcmp below
        // does not read past the end.
        p = static_cast<const char*>(std::memchr(p, what[0], size_t(end - p) - n + 1));
        if (!p)
            return -1;
        if (std::memcmp(p, what, n) == 0)
            return int(p - s);
        ++p;
    }
    return -1;
}

// Encodes one code point in one to four bytes. 0x20AC lies below 0x10000 and becomes the three
// bytes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t n)
{
    if (n < 0x80) {
        out += char(n);
    } else if (n < 0x800) {
        out += char(0xC0 | ((n >> 6) & 0x1F));
        out += char(0x80 | (n & 0x3F));
    } else if (n < 0x10000) {
        out += char(0xE0 | ((n >> 12) & 0x0F));
        out += char(0x80 | ((n >> 6) & 0x3F));
        out += char(0x80 | (n & 0x3F));
    } else {
        out += char(0xF0 | ((n >> 18) & 0x07));
        out += char(0x80 | ((n >> 12) & 0x3F));
        out += char(0x80 | ((n >> 6) & 0x3F));
        out += char(0x80 | (n & 0x3F));
    }
}

// Returns -1 for a character that is no digit in the base, which is what ends the digit loop in
// x_TextFromDoc.
int DigitValue(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16) {
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
    }
    return -1;
}

// The result text of a load or save that went well.
std::string ByteCountText(size_t bytes)
{
    char message[32];
    std::snprintf(message, sizeof message, "%d bytes", int(bytes));
    return message;
}

}  // namespace

// ---- Construction ---------------------------------------------------------

QlMarkup::QlMarkup()
{
    // Parsing the empty document sets up record 0 and the cursor, so the other methods find a
    // valid table.
    x_ParseDoc();
}

QlMarkup::QlMarkup(const char* text)
{
    SetDoc(text);
}

QlMarkup::QlMarkup(const QlMarkup& other)
{
    x_ParseDoc();
    *this = other;
}

QlMarkup::~QlMarkup()
{
    x_FreeTable();
}

// Copies document, table and cursor. Record indices mean the same in both tables, so the cursor
// can be copied as it is. Saved positions and the result text are not carried over.
void QlMarkup::operator=(const QlMarkup& other)
{
    if (this == &other)
        return;
    m_iPosParent = other.m_iPosParent;
    m_iPos = other.m_iPos;
    m_iPosChild = other.m_iPosChild;
    m_iPosFree = other.m_iPosFree;
    m_nNodeType = other.m_nNodeType;
    x_SizeTable(other.m_iPosFree);
    // Both tables split at the same multiples of 65536, so each block is contiguous on both sides.
    // 140000 records are copied as 65536, 65536 and 8928.
    for (int i = 0; i < other.m_iPosFree; i += kSegSize) {
        const int n = std::min(kSegSize, other.m_iPosFree - i);
        std::memcpy(&x_Elem(i), &other.x_Elem(i), size_t(n) * sizeof(ElemPos));
    }
    m_strDoc = other.m_strDoc;
}

// ---- Element table --------------------------------------------------------

void QlMarkup::x_FreeTable()
{
    // The segment count follows from the capacity: 65536 records give one segment, 65537 give two,
    // and an empty table none.
    const int nSegs = m_nRecCapacity ? ((m_nRecCapacity - 1) >> kSegBits) + 1 : 0;
    for (int s = 0; s < nSegs; ++s)
        std::free(m_pSegs[s]);
    std::free(m_pSegs);
    m_pSegs = nullptr;
    m_nRecCapacity = 0;
    m_nSegCapacity = 0;
}

// Gives the table exactly nRecords records; every segment but the last is full.
void QlMarkup::x_SizeTable(int nRecords)
{
    if (nRecords < 1)
        nRecords = 1;
    const int nOldSegs = m_nRecCapacity ? ((m_nRecCapacity - 1) >> kSegBits) + 1 : 0;
    // For 70000 records this gives two segments: the first with 65536 records, the last with 4464.
    const int nNewSegs = ((nRecords - 1) >> kSegBits) + 1;
    if (nNewSegs > m_nSegCapacity) {
        // The pointer array gets spare room, 4 entries for one segment and 6 for two, so it is not
        // reallocated for each new segment. The added entries must be null, because realloc is
        // later called on them to create the segment.
        const int nCap = 2 * (nNewSegs - 1) + 4;
        void* p = std::realloc(m_pSegs, size_t(nCap) * sizeof(ElemPos*));
        if (!p)
            throw std::bad_alloc();
        m_pSegs = static_cast<ElemPos**>(p);
        for (int s = m_nSegCapacity; s < nCap; ++s)
            m_pSegs[s] = nullptr;
        m_nSegCapacity = nCap;
    }
    for (int s = nNewSegs; s < nOldSegs; ++s) {
        std::free(m_pSegs[s]);
        m_pSegs[s] = nullptr;
    }
    for (int s = 0; s < nNewSegs; ++s) {
        const int want = s == nNewSegs - 1 ? nRecords - (s << kSegBits) : kSegSize;
        int have = 0;
        if (s < nOldSegs)
            have = s == nOldSegs - 1 ? m_nRecCapacity - (s << kSegBits) : kSegSize;
        // Only segments whose size differs are reallocated. Such a segment may move, so a
        // reference to one of its records must not be used after this call.
        if (want != have) {
            void* p = std::realloc(m_pSegs[s], size_t(want) * sizeof(ElemPos));
            if (!p)
                throw std::bad_alloc();
            m_pSegs[s] = static_cast<ElemPos*>(p);
        }
    }
    m_nRecCapacity = nRecords;
}

// Hands out the next record, reset to its defaults. The table may grow here, so references from
// x_Elem have to be fetched after this call and not before it.
int QlMarkup::x_GetFreePos()
{
    if (m_iPosFree >= m_nRecCapacity) {
        // Grows by about half, but at most to the end of the next segment. A full table of 108
        // records grows to 163; one of 131072 would want 196609 and is cut to 196608.
        long long want = (long long)m_iPosFree + m_iPosFree / 2 + 1;
        const long long limit = ((long long)((m_nRecCapacity - 1) >> kSegBits) + 2) << kSegBits;
        if (want > limit)
            want = limit;
        if (want > 0x7FFFFFFF)
            want = 0x7FFFFFFF;
        if (want <= m_iPosFree)
            throw std::bad_alloc();
        x_SizeTable(int(want));
    }
    const int i = m_iPosFree++;
    x_Elem(i) = ElemPos();
    return i;
}

// ---- Document -------------------------------------------------------------

bool QlMarkup::IsWellFormed() const
{
    // Record 0 gets a child only when a top element was parsed or added, so that link tells
    // whether there is a document tree.
    return m_nRecCapacity > 0 && x_Elem(0).iElemChild != 0;
}

bool QlMarkup::SetDoc(const char* text)
{
    m_strDoc = text ? text : "";
    m_strError.clear();
    return x_ParseDoc();
}

bool QlMarkup::Load(const char* path)
{
    void* file = path ? Platform::XmlFileOpen(path, false) : nullptr;
    if (!file) {
        m_strError = "Cannot open file .\n";
        return false;
    }
    // The file is read into a local string, so the current document and table stay untouched until
    // the whole file has arrived.
    std::string bytes;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const long long n = Platform::XmlFileRead(file, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Checked before appending, so the string does not grow past the length that the offsets
        // can express.
        if (bytes.size() + size_t(n) > kMaxDocLength) {
            Platform::XmlFileClose(file);
            m_strError = "Document too large";
            return false;
        }
        bytes.append(buffer, size_t(n));
    }
    Platform::XmlFileClose(file);
    if (!ok) {
        m_strError = "Cannot open file .\n";
        return false;
    }
    m_strDoc.swap(bytes);
    // The byte count is set before parsing because x_ParseDoc puts the existing text in front of
    // its own message, giving for example "120 bytes, Element tag not found".
    m_strError = ByteCountText(m_strDoc.size());
    return x_ParseDoc();
}

bool QlMarkup::Save(const char* path)
{
    void* file = path ? Platform::XmlFileOpen(path, true) : nullptr;
    if (!file) {
        m_strError = "Cannot open file .\n";
        return false;
    }
    // An empty document still opens and closes the file for writing, and m_strError keeps its
    // former text.
    if (m_strDoc.empty())
        return Platform::XmlFileClose(file);
    const bool written = Platform::XmlFileWrite(file, m_strDoc.data(), m_strDoc.size());
    // The close stands first in the condition so that the file is closed even when the write
    // failed.
    if (!Platform::XmlFileClose(file) || !written) {
        m_strError = "Cannot write file .\n";
        return false;
    }
    m_strError = ByteCountText(m_strDoc.size());
    return true;
}

// Rebuilds the table from m_strDoc and resets the cursor. Text already in m_strError is set aside
// and joined with a parse message at the end. On failure the document text stays, but the table is
// cut back to record 0.
bool QlMarkup::x_ParseDoc()
{
    std::string kept;
    kept.swap(m_strError);
    ResetPos();
    // Saved positions hold record indices, which mean nothing once the table is built anew.
    m_mapSavedPos.clear();
    // A first guess of one element per 64 bytes plus 8 spare records: 6400 bytes give 108.
    // x_GetFreePos extends the table when that is too few.
    x_SizeTable(int(std::min(m_strDoc.size(), kMaxDocLength) / 64 + 8));
    m_iPosFree = 1;
    x_Elem(0) = ElemPos();
    bool ok = false;
    if (m_strDoc.size() > kMaxDocLength) {
        m_strError = "Document too large";
    } else if (!m_strDoc.empty()) {
        const int iPos = x_ParseElem(0);
        if (iPos > 0) {
            // The parser used the offsets of record 0 as its scan position, so the record is reset
            // before the top element is linked to it. x_ParseElem leaves that link to its caller.
            x_Elem(0) = ElemPos();
            x_Elem(0).iElemChild = iPos;
            ok = true;
        }
    }
    if (!ok) {
        x_Elem(0) = ElemPos();
        m_iPosFree = 1;
    }
    if (!kept.empty())
        m_strError = m_strError.empty() ? kept : kept + ", " + m_strError;
    return ok;
}

// ---- Scanner --------------------------------------------------------------

bool QlMarkup::x_FindToken(TokenPos& token)
{
    const char* s = token.szDoc;
    const int len = token.nLength;
    int n = token.nNext < 0 ? 0 : token.nNext;
    while (n < len && IsBlank(s[n]))
        ++n;
    token.bIsString = 0;
    if (n >= len) {
        n = len;
        token.nL = token.nR = token.nNext = n;
        return false;
    }
    const char c = s[n];
    if (c == '"' || c == '\'') {
        token.bIsString = 1;
        token.nL = n + 1;
        const int q = Find(s, len, n + 1, c);
        if (q >= 0) {
            token.nR = q - 1;
            token.nNext = q + 1;
        } else {
            token.nR = len - 1;
            token.nNext = len;
        }
    } else {
        token.nL = n;
        while (n < len && !IsDelimiter(s[n]))
            ++n;
        // A delimiter at the start is taken as a token of one character. Without this step the
        // token would be empty and the scan would stand still.
        if (n == token.nL)
            ++n;
        token.nR = n - 1;
        token.nNext = n;
    }
    return true;
}

std::string QlMarkup::x_GetToken(const TokenPos& token)
{
    const int right = std::min(token.nR, token.nLength - 1);
    if (token.nL < 0 || token.nL > right)
        return std::string();
    return std::string(token.szDoc + token.nL, size_t(right - token.nL + 1));
}

bool QlMarkup::x_Match(const TokenPos& token, const char* name)
{
    if (!name)
        return false;
    const int right = std::min(token.nR, token.nLength - 1);
    const size_t n = token.nL <= right ? size_t(right - token.nL + 1) : 0;
    if (std::strlen(name) < n || std::memcmp(token.szDoc + token.nL, name, n) != 0)
        return false;
    const char c = name[n];
    // The name may go on after the token with a blank or one of these signs, so a caller can pass
    // a longer text that begins with the name. A name that is merely longer, such as "items"
    // against the token "item", does not match.
    return c == '\0' || IsBlank(c) || c == '=' || c == '/' || c == '[';
}

// Classifies the node at nNext. nL becomes its start and nNext moves behind it, except for an
// element, where nNext stays at the opening bracket so the caller can parse it. Returns 0 for an
// end tag, an unfinished node or the end of the text.
int QlMarkup::x_ParseNode(TokenPos& token)
{
    const char* s = token.szDoc;
    const int len = token.nLength;
    token.nL = token.nNext;
    if (token.nL >= len)
        return 0;
    if (s[token.nL] != '<') {
        int kind = MNT_WHITESPACE;
        if (x_FindToken(token)) {
            if (s[token.nL] == '<' && !token.bIsString) {
                // The blanks are a node of their own, so nNext goes back to the bracket for the
                // next call.
                token.nNext = token.nL;
            } else {
                kind = MNT_TEXT;
                const int lt = Find(s, len, token.nL, '<');
                token.nNext = lt >= 0 ? lt : len;
            }
        }
        return kind;
    }
    if (token.nL + 2 >= len)
        return 0;
    const char first = s[token.nL + 1];
    const char* endMarker = nullptr;
    int kind;
    if (first == '?') {
        kind = MNT_PROCESSING_INSTRUCTION;
        endMarker = "?>";
    } else if (first == '!') {
        const char second = s[token.nL + 2];
        if (second == '[') {
            kind = MNT_CDATA_SECTION;
            endMarker = "]]>";
        } else if (second == '-') {
            kind = MNT_COMMENT;
            endMarker = "-->";
        } else {
            // A document type: brackets of the internal subset nest, quoted
            // tokens hide their brackets.
            const int start = token.nL;
            int depth = 0;
            kind = 0;
            // nNext still stands at the opening bracket, so the scan runs over the whole
            // declaration. A closing angle bracket inside the internal subset is met at depth 1
            // and passed over; the one after the square bracket closes, at depth 0, ends the node.
            while (x_FindToken(token)) {
                if (token.bIsString)
                    continue;
                const char c = s[token.nL];
                if (c == '[')
                    ++depth;
                else if (c == ']')
                    --depth;
                else if (c == '>' && depth == 0) {
                    kind = MNT_DOCUMENT_TYPE;
                    break;
                }
            }
            token.nL = start;
            return kind;
        }
    } else if (first == '/') {
        return 0;
    } else {
        return MNT_ELEMENT;
    }
    const int end = FindText(s, len, token.nL + 2, endMarker);
    if (end < 0)
        return 0;
    token.nNext = end + int(std::strlen(endMarker));
    return kind;
}

// ---- Parser ---------------------------------------------------------------

int QlMarkup::x_ParseError(const std::string& message)
{
    m_strError = message;
    x_ReleasePos();
    return -1;
}

// Takes a record and reads the next start tag under the parent: the new
// index, 0 when the parent's end tag comes first, -1 after an error.
int QlMarkup::x_ParseStartTag(int iPosParent)
{
    const int iPos = x_GetFreePos();
    x_Elem(iPos).iElemParent = iPosParent;
    const char* s = m_strDoc.data();
    const int len = int(m_strDoc.size());
    TokenPos token(s, len);
    // While an element is open, its nEndL serves as the scan position for its content. It is moved
    // forward after each child and gets its final value in x_ParseEndTag.
    token.nNext = x_Elem(iPosParent).nEndL;
    for (;;) {
        const int lt = Find(s, len, token.nNext, '<');
        if (lt < 0)
            return x_ParseError("Element tag not found");
        x_Elem(iPos).nStartL = lt;
        x_Elem(iPosParent).nEndL = lt;
        token.nNext = lt + 1;
        if (!x_FindToken(token))
            return x_ParseError("Abrupt end within tag");
        if (token.bIsString)
            return x_ParseError("Tag starts with quote");
        const char c = s[token.nL];
        if (c == '?' || c == '!') {
            // '< ?' or '< !' is no node the scanner can skip.
            token.nNext = lt;
            const int kind = x_ParseNode(token);
            if (kind == 0 || kind == MNT_ELEMENT)
                return x_ParseError("Invalid node");
            continue;
        }
        // The end tag belongs to the parent, whose nEndL already points at it. The record taken
        // above is not needed, and 0 tells x_ParseElem to close the parent.
        if (c == '/') {
            x_ReleasePos();
            return 0;
        }
        break;
    }
    // The first closing bracket ends the start tag, even inside a quoted value. Text written by
    // x_TextToDoc has that character escaped for this reason.
    const int gt = Find(s, len, token.nL, '>');
    if (gt < 0)
        return x_ParseError("End of tag not found");
    ElemPos& e = x_Elem(iPos);
    e.nStartR = gt;
    // A self-closing tag is complete here, with nEndL on the slash and nEndR equal to nStartR. For
    // a tag named a at offset 0 that is nStartR 3, nEndL 2 and nEndR 3.
    if (s[gt - 1] == '/') {
        e.nEndL = gt - 1;
        e.nEndR = gt;
    } else {
        // For now this is only where the content begins; the end tag is still to be found.
        e.nEndL = gt + 1;
    }
    return iPos;
}

// Expects the end tag at the next bracket after nEndL: a slash, the element's name, then the
// closing bracket. An element a at offset 0 that holds the single letter x ends with nStartR 2,
// nEndL 4 and nEndR 7.
bool QlMarkup::x_ParseEndTag(int iPos)
{
    const std::string name = x_GetTagName(iPos);
    const char* s = m_strDoc.data();
    const int len = int(m_strDoc.size());
    const int lt = Find(s, len, x_Elem(iPos).nEndL, '<');
    if (lt < 0)
        return x_ParseError(WithName("End tag of %s element not found", name)), false;
    x_Elem(iPos).nEndL = lt;
    TokenPos token(s, len);
    token.nNext = lt + 1;
    int count = 0;
    bool closed = false;
    while (x_FindToken(token)) {
        ++count;
        if (count == 1) {
            if (token.bIsString || s[token.nL] != '/')
                return x_ParseError(WithName("Expecting end tag of element %s", name)), false;
        } else if (count == 2) {
            if (token.bIsString || !x_Match(token, name.c_str()))
                return x_ParseError(WithName("End tag does not correspond to %s", name)), false;
        } else if (!token.bIsString && s[token.nL] == '>') {
            closed = true;
            break;
        }
    }
    if (!closed)
        return x_ParseError(WithName("End tag not completed for element %s", name)), false;
    x_Elem(iPos).nEndR = token.nL;
    return true;
}

// Parses the first element under the parent with all its descendants. The
// open elements are kept on a heap stack, so nesting depth is bounded only by
// memory, never by the call stack.
int QlMarkup::x_ParseElem(int iPosParent)
{
    // The second number lets a new element be linked behind its last sibling without walking the
    // chain; 0 means no child yet.
    std::vector<std::pair<int, int>> open;  // open element, its last child
    int iPosInto = iPosParent;
    for (;;) {
        int iPos = x_ParseStartTag(iPosInto);
        if (iPos < 0)
            return -1;
        if (iPos > 0) {
            // The first element has no open parent on the stack and is not linked here. x_ParseDoc
            // and x_AddSubDoc link it after checking the result.
            if (!open.empty()) {
                std::pair<int, int>& top = open.back();
                if (top.second)
                    x_Elem(top.second).iElemNext = iPos;
                else
                    x_Elem(top.first).iElemChild = iPos;
                top.second = iPos;
            }
            if (!x_IsEmptyElem(iPos)) {
                open.emplace_back(iPos, 0);
                iPosInto = iPos;
                continue;
            }
        } else {
            if (open.empty())
                return 0;
            iPos = open.back().first;
            if (!x_ParseEndTag(iPos))
                return -1;
            open.pop_back();
        }
        // iPos is complete.
        if (open.empty())
            return iPos;
        iPosInto = open.back().first;
        // Scanning of the parent goes on right behind the child that was just completed.
        x_Elem(iPosInto).nEndL = x_Elem(iPos).nEndR + 1;
    }
}

// ---- Text -----------------------------------------------------------------

std::string QlMarkup::x_TextFromDoc(int first, int last) const
{
    std::string out;
    const char* s = m_strDoc.data();
    last = std::min(last, int(m_strDoc.size()) - 1);
    if (first < 0 || last < first)
        return out;
    out.reserve(size_t(last - first + 1));
    static const struct { const char* name; char c; } kEntities[] = {
        {"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
    int n = first;
    while (n <= last) {
        const int amp = Find(s, last + 1, n, '&');
        if (amp < 0) {
            out.append(s + n, size_t(last + 1 - n));
            break;
        }
        out.append(s + n, size_t(amp - n));
        n = amp + 1;
        if (n <= last && s[n] == '#') {
            int d = n + 1;
            int base = 10;
            if (d <= last && s[d] == 'x') {
                base = 16;
                ++d;
            }
            uint32_t value = 0;
            int e = d;
            // At most eight digits are read, which fits 32 bits even in hexadecimal. Reading the
            // eighth is what makes the test below refuse longer numbers instead of cutting them
            // off.
            for (int v; e <= last && e - d < 8 && (v = DigitValue(s[e], base)) >= 0; ++e)
                value = value * uint32_t(base) + uint32_t(v);
            // Up to seven digits; references beyond U+10FFFF stay literal.
            if (e > d && e - d <= 7 && e <= last && s[e] == ';' && value <= 0x10FFFF) {
                AppendUtf8(out, value);
                n = e + 1;
                continue;
            }
        } else {
            bool found = false;
            for (const auto& entity : kEntities) {
                const int nl = int(std::strlen(entity.name));
                if (n + nl - 1 <= last && std::memcmp(s + n, entity.name, size_t(nl)) == 0) {
                    out += entity.c;
                    n += nl;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        out += '&';
    }
    return out;
}

// Escapes text for the document; null gives an empty string. Characters that need no entity are
// collected as a run and appended together.
std::string QlMarkup::x_TextToDoc(const char* text, bool attribute)
{
    std::string out;
    if (!text)
        return out;
    const size_t len = std::strlen(text);
    out.reserve(len + len / 10);
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        const char* entity;
        switch (*p) {
        case '<': entity = "&lt;"; break;
        case '&': entity = "&amp;"; break;
        case '>': entity = "&gt;"; break;
        // Both kinds of quotes are escaped in attributes, so a value can be put between whichever
        // quotes already stand there. In element text they have no special meaning and are left
        // alone.
        case '\'': entity = attribute ? "&apos;" : nullptr; break;
        case '"': entity = attribute ? "&quot;" : nullptr; break;
        default: entity = nullptr; break;
        }
        if (entity) {
            out.append(run, size_t(p - run));
            out += entity;
            run = p + 1;
        }
    }
    out.append(run);
    return out;
}

// A CDATA section cannot contain its own end marker, so such text is refused and x_SetData falls
// back to escaped text. For other kinds node is left as it was.
bool QlMarkup::x_CreateNode(std::string& node, int kind, const char* text)
{
    if (kind == MNT_CDATA_SECTION) {
        if (!text)
            text = "";
        if (std::strstr(text, "]]>"))
            return false;
        node = std::string("<![CDATA[") + text + "]]>";
    }
    return true;
}

// ---- Reading --------------------------------------------------------------

std::string QlMarkup::x_GetTagName(int iPos) const
{
    TokenPos token(m_strDoc.data(), int(m_strDoc.size()));
    token.nNext = x_Elem(iPos).nStartL + 1;
    if (!iPos || !x_FindToken(token))
        return std::string();
    return x_GetToken(token);
}

std::string QlMarkup::x_GetData(int iPos) const
{
    // Only a leaf has data: an element with children, a self-closing one and index 0 give an empty
    // string.
    if (!iPos || x_Elem(iPos).iElemChild || x_IsEmptyElem(iPos))
        return std::string();
    const ElemPos& e = x_Elem(iPos);
    const char* s = m_strDoc.data();
    int n = e.nStartR + 1;
    while (n < e.nEndL && IsBlank(s[n]))
        ++n;
    // Start and end marker take 12 characters, so the element must have room for at least an empty
    // section. The content of the section is returned raw, without decoding entities.
    if (n + 11 < e.nEndL && std::memcmp(s + n, "<![CDATA[", 9) == 0) {
        const int end = FindText(s, e.nEndL, n + 9, "]]>");
        if (end >= 0)
            return std::string(s + n + 9, size_t(end - n - 9));
    }
    return x_TextFromDoc(e.nStartR + 1, e.nEndL - 1);
}

// Tokens are counted from the start position, where 0 is the tag name or, on a repeated call, what
// follows the last attribute name. With a name, the search ends on its value, two tokens after the
// name: in a tag item with id="7" the tokens are item 0, id 1, the equals sign 2 and the value 3.
// Without a name it stops at the next attribute name.
bool QlMarkup::x_FindAttrib(TokenPos& token, const char* name) const
{
    int nAttrib = 0;
    for (int nCount = 0; x_FindToken(token); ++nCount) {
        if (!token.bIsString) {
            const char c = token.szDoc[token.nL];
            if (c == '>' || c == '/' || c == '?')
                break;
            if (c == '=')
                continue;
            if (!nAttrib && nCount) {
                if (!name || !name[0])
                    return true;
                if (x_Match(token, name))
                    nAttrib = nCount;
            }
        } else if (nAttrib && nCount == nAttrib + 2) {
            return true;
        }
    }
    return false;
}

std::string QlMarkup::x_GetAttrib(int iPos, const char* name) const
{
    if (!iPos || m_nNodeType != MNT_ELEMENT || !name || !name[0])
        return std::string();
    TokenPos token(m_strDoc.data(), int(m_strDoc.size()));
    token.nNext = x_Elem(iPos).nStartL + 1;
    // A value whose quotes run past the start tag is not the element's.
    if (!x_FindAttrib(token, name) || token.nR + 1 >= x_Elem(iPos).nStartR)
        return std::string();
    return x_TextFromDoc(token.nL, token.nR);
}

std::string QlMarkup::GetAttribName(int n) const
{
    if (!m_iPos || m_nNodeType != MNT_ELEMENT || n < 0)
        return std::string();
    TokenPos token(m_strDoc.data(), int(m_strDoc.size()));
    token.nNext = x_Elem(m_iPos).nStartL + 1;
    // Each call goes on from the token the last one stopped at, so after n + 1 calls the token is
    // the attribute name with index n, counted from 0.
    for (int i = 0; i <= n; ++i)
        if (!x_FindAttrib(token, nullptr))
            return std::string();
    return x_GetToken(token);
}

// The offset of the next '<' (or the end) when only blanks lie between;
// otherwise the offset itself.
int QlMarkup::x_SkipBlanksToTag(int offset) const
{
    const int len = int(m_strDoc.size());
    int n = offset;
    while (n < len && IsBlank(m_strDoc[size_t(n)]))
        ++n;
    return n >= len || m_strDoc[size_t(n)] == '<' ? n : offset;
}

std::string QlMarkup::x_GetSubDoc(int iPos) const
{
    if (!iPos)
        return std::string();
    const ElemPos& e = x_Elem(iPos);
    // The blanks up to the next tag are included, so the line break after an element goes with it.
    const int end = x_SkipBlanksToTag(e.nEndR + 1);
    return m_strDoc.substr(size_t(e.nStartL), size_t(end - e.nStartL));
}

// ---- Navigation -----------------------------------------------------------

void QlMarkup::x_SetPos(int iPosParent, int iPos, int iPosChild)
{
    m_iPosParent = iPosParent;
    m_iPos = iPos;
    m_iPosChild = iPosChild;
    m_nNodeType = iPos ? MNT_ELEMENT : 0;
}

bool QlMarkup::ResetPos()
{
    x_SetPos(0, 0, 0);
    return true;
}

bool QlMarkup::ResetMainPos()
{
    x_SetPos(m_iPosParent, 0, 0);
    return true;
}

bool QlMarkup::ResetChildPos()
{
    x_SetPos(m_iPosParent, m_iPos, 0);
    return true;
}

// Searches the siblings after iPosAfter, or all children of the parent when that is 0. An empty
// name takes the next one. The tag names are read from the document, since the records hold
// offsets only.
int QlMarkup::x_FindElem(int iPosParent, int iPosAfter, const char* name) const
{
    int iPos = iPosAfter ? x_Elem(iPosAfter).iElemNext : x_Elem(iPosParent).iElemChild;
    if (!name || !name[0])
        return iPos;
    TokenPos token(m_strDoc.data(), int(m_strDoc.size()));
    for (; iPos; iPos = x_Elem(iPos).iElemNext) {
        token.nNext = x_Elem(iPos).nStartL + 1;
        if (x_FindToken(token) && x_Match(token, name))
            return iPos;
    }
    return 0;
}

bool QlMarkup::FindElem(const char* name)
{
    if (!m_nRecCapacity)
        return false;
    // The search starts behind the current main position, so repeated calls walk through the
    // matching siblings. When nothing is found the cursor stays where it is.
    const int iPos = x_FindElem(m_iPosParent, m_iPos, name);
    if (!iPos)
        return false;
    x_SetPos(x_Elem(iPos).iElemParent, iPos, 0);
    return true;
}

bool QlMarkup::FindChildElem(const char* name)
{
    // Without a main position the first element is made the main one, and it remains so even if no
    // child is found.
    if (!m_iPos)
        FindElem();
    if (!m_iPos)
        return false;
    const int iPosChild = x_FindElem(m_iPos, m_iPosChild, name);
    if (!iPosChild)
        return false;
    const int iPos = x_Elem(iPosChild).iElemParent;
    x_SetPos(x_Elem(iPos).iElemParent, iPos, iPosChild);
    return true;
}

bool QlMarkup::IntoElem()
{
    if (!m_iPos || m_nNodeType != MNT_ELEMENT)
        return false;
    // The child position becomes the main one, so a following FindElem goes on behind the child
    // found last, or starts at the first child when there was none.
    x_SetPos(m_iPos, m_iPosChild, 0);
    return true;
}

bool QlMarkup::OutOfElem()
{
    if (!m_iPosParent)
        return false;
    // The element being left becomes the child position, so IntoElem followed directly by
    // OutOfElem restores the cursor.
    x_SetPos(x_Elem(m_iPosParent).iElemParent, m_iPosParent, m_iPos);
    return true;
}

bool QlMarkup::SavePos(const char* name)
{
    if (!name)
        return false;
    m_mapSavedPos[name] = SavedPos{m_iPosParent, m_iPos, m_iPosChild};
    return true;
}

bool QlMarkup::RestorePos(const char* name)
{
    if (!name)
        return false;
    const auto it = m_mapSavedPos.find(name);
    if (it == m_mapSavedPos.end())
        return false;
    x_SetPos(it->second.iPosParent, it->second.iPos, it->second.iPosChild);
    return true;
}

// ---- Editing --------------------------------------------------------------

bool QlMarkup::x_Fits(size_t added) const
{
    // The first test keeps the subtraction from wrapping around, as both sizes are unsigned.
    return m_strDoc.size() <= kMaxDocLength && added <= kMaxDocLength - m_strDoc.size();
}

void QlMarkup::x_DocChange(int offset, int length, const std::string& text)
{
    m_strDoc.replace(size_t(offset), size_t(length), text);
}

// Moves the offsets behind a change of nShift bytes at iPos: its descendants unless skipped, the
// siblings that follow at each level with their descendants, and the end offsets of each ancestor
// up to record 0. The caller corrects the offsets of iPos itself. The links must already be in
// place, because they are what is followed.
void QlMarkup::x_Adjust(int iPos, int nShift, bool bSkipChildren)
{
    // Shifts every descendant of root.
    auto shiftDescendants = [this, nShift](int root) {
        int i = x_Elem(root).iElemChild;
        while (i) {
            ElemPos& e = x_Elem(i);
            e.nStartL += nShift;
            e.nStartR += nShift;
            e.nEndL += nShift;
            e.nEndR += nShift;
            if (e.iElemChild) {
                i = e.iElemChild;
                continue;
            }
            // After a leaf, climb until an element has a next sibling. Reaching root means the
            // subtree is done; root itself is not shifted.
            while (i && !x_Elem(i).iElemNext) {
                i = x_Elem(i).iElemParent;
                if (i == root)
                    return;
            }
            if (i)
                i = x_Elem(i).iElemNext;
        }
    };
    if (!bSkipChildren)
        shiftDescendants(iPos);
    for (int i = iPos;;) {
        for (int sib = x_Elem(i).iElemNext; sib; sib = x_Elem(sib).iElemNext) {
            ElemPos& e = x_Elem(sib);
            e.nStartL += nShift;
            e.nStartR += nShift;
            e.nEndL += nShift;
            e.nEndR += nShift;
            shiftDescendants(sib);
        }
        const int parent = x_Elem(i).iElemParent;
        x_Elem(parent).nEndL += nShift;
        x_Elem(parent).nEndR += nShift;
        // Record 0 is the top, so its ends are the last to be moved.
        if (!parent)
            break;
        i = parent;
    }
}

// The offset where a new element or sub-document goes; iPosBefore becomes the
// sibling it is linked after (0: first child).
int QlMarkup::x_LocateNew(int iPosParent, int& iPosBefore, bool insert) const
{
    int offset;
    const ElemPos& parent = x_Elem(iPosParent);
    // Insert means in front of the given sibling, or at the start of the parent's content when
    // there is none. Otherwise the place is behind the sibling or at the end of the content.
    if (iPosBefore)
        offset = insert ? x_Elem(iPosBefore).nStartL : x_Elem(iPosBefore).nEndR + 1;
    else if (iPosParent)
        offset = x_IsEmptyElem(iPosParent) ? parent.nStartR : (insert ? parent.nStartR + 1 : parent.nEndL);
    else
        offset = insert ? 0 : int(m_strDoc.size());
    if (!x_IsEmptyElem(iPosParent))
        offset = x_SkipBlanksToTag(offset);

    int after = 0;
    if (iPosBefore) {
        if (insert) {
            int prev = parent.iElemChild;
            // The siblings are linked forwards only, so the one before has to be found by walking
            // from the first child. When iPosBefore is itself the first child, after stays 0.
            if (prev != iPosBefore) {
                while (x_Elem(prev).iElemNext != iPosBefore)
                    prev = x_Elem(prev).iElemNext;
                after = prev;
            }
        } else {
            after = iPosBefore;
        }
    } else if (!insert) {
        for (int i = parent.iElemChild; i; i = x_Elem(i).iElemNext)
            after = i;
    }
    iPosBefore = after;
    return offset;
}

bool QlMarkup::x_AddElem(const char* name, const char* value, bool insert, bool child)
{
    if (!name || !name[0])
        return false;
    int iPosParent, iPosBefore;
    if (child) {
        if (!m_iPos)
            return false;
        iPosParent = m_iPos;
        iPosBefore = m_iPosChild;
    } else {
        iPosParent = m_iPosParent;
        iPosBefore = m_iPos;
        // A document has one top element, so a second one beside it is refused.
        if (!iPosParent && IsWellFormed())
            return false;
    }
    const int offset = x_LocateNew(iPosParent, iPosBefore, insert);
    const bool emptyParent = x_IsEmptyElem(iPosParent);
    const bool noContent = iPosParent && !emptyParent && x_Elem(iPosParent).nStartR + 1 == x_Elem(iPosParent).nEndL;

    const int nameLen = int(std::strlen(name));
    std::string text;
    std::string escaped = x_TextToDoc(value, false);
    if (escaped.empty()) {
        text.reserve(size_t(nameLen) + 5);
        text.append("<").append(name).append("/>\r\n");
    } else {
        text.reserve(2 * size_t(nameLen) + escaped.size() + 7);
        text.append("<").append(name).append(">").append(escaped).append("</").append(name).append(">\r\n");
    }
    int left = offset, replace = 0;
    std::string parentName;
    // A self-closing parent has to be opened. Its slash is replaced by a closing bracket, a line
    // break, the new element and the start of an end tag; the bracket that was already there then
    // completes that end tag.
    if (emptyParent) {
        parentName = x_GetTagName(iPosParent);
        text = ">\r\n" + text + "</" + parentName;
        left = x_Elem(iPosParent).nStartR - 1;
        replace = 1;
    } else if (noContent) {
        text = "\r\n" + text;
        left = x_Elem(iPosParent).nStartR + 1;
    }
    // Tested before a record is taken or a link changed, so a refusal leaves document and table as
    // they were.
    if (!x_Fits(text.size()))
        return false;

    const int iPos = x_GetFreePos();
    ElemPos& e = x_Elem(iPos);
    // The offsets are those after the text change, with the leading line break counted. For the
    // name item at s without a value, nStartR is s + 6 and nEndL s + 5. With the value abc,
    // nStartR is s + 5, nEndL s + 9 and nEndR s + 15.
    e.nStartL = offset + (emptyParent || noContent ? 2 : 0);
    if (escaped.empty()) {
        e.nStartR = e.nStartL + nameLen + 2;
        e.nEndL = e.nStartR - 1;
        e.nEndR = e.nStartR;
    } else {
        e.nStartR = e.nStartL + nameLen + 1;
        e.nEndL = e.nStartR + int(escaped.size()) + 1;
        e.nEndR = e.nEndL + nameLen + 2;
    }
    e.iElemParent = iPosParent;
    if (iPosBefore) {
        e.iElemNext = x_Elem(iPosBefore).iElemNext;
        x_Elem(iPosBefore).iElemNext = iPos;
    } else {
        e.iElemNext = x_Elem(iPosParent).iElemChild;
        x_Elem(iPosParent).iElemChild = iPos;
    }
    x_DocChange(left, replace, text);
    if (emptyParent) {
        // The parent's start tag now ends where the slash was. Its nEndL is reduced by the length
        // of the name and 1, so that the shift in x_Adjust brings it to the start of the new end
        // tag.
        x_Elem(iPosParent).nStartR -= 1;
        x_Elem(iPosParent).nEndL -= int(parentName.size()) + 1;
    }
    // Needs the new record linked, because the siblings to be moved are reached through its
    // iElemNext. Its own offsets are already final.
    x_Adjust(iPos, int(text.size()) - replace, false);
    if (child)
        x_SetPos(m_iPosParent, iPosParent, iPos);
    else
        x_SetPos(iPosParent, iPos, 0);
    return true;
}

bool QlMarkup::x_AddSubDoc(const char* text, bool insert, bool child)
{
    int iPosParent, iPosBefore;
    if (child) {
        if (!m_iPos)
            return false;
        iPosParent = m_iPos;
        iPosBefore = m_iPosChild;
    } else {
        // A sub-document needs a parent element; it cannot become the top element of the document.
        if (!m_iPosParent)
            return false;
        iPosParent = m_iPosParent;
        iPosBefore = m_iPos;
    }
    if (!text)
        return false;

    // Declarations, comments and text before the first element are dropped.
    const size_t subLen = std::strlen(text);
    if (subLen > kMaxDocLength)
        return false;
    TokenPos token(text, int(subLen));
    int kind;
    while ((kind = x_ParseNode(token)) != 0 && kind != MNT_ELEMENT) {
    }
    if (kind != MNT_ELEMENT) {
        m_strError = "Element tag not found";
        return false;
    }
    // Everything from the first element on is inserted. Text after that element also goes into the
    // document, but has no records of its own.
    const std::string rest(text + token.nL, subLen - size_t(token.nL));

    const int offset = x_LocateNew(iPosParent, iPosBefore, insert);
    const bool emptyParent = x_IsEmptyElem(iPosParent);
    const bool noContent = !emptyParent && x_Elem(iPosParent).nStartR + 1 == x_Elem(iPosParent).nEndL;
    std::string insertText;
    std::string parentName;
    int left = offset, replace = 0;
    if (emptyParent) {
        parentName = x_GetTagName(iPosParent);
        insertText = ">\r\n" + rest + "</" + parentName;
        left = x_Elem(iPosParent).nStartR - 1;
        replace = 1;
    } else if (noContent) {
        insertText = "\r\n" + rest;
        left = x_Elem(iPosParent).nStartR + 1;
    } else {
        insertText = rest;
    }
    if (!x_Fits(insertText.size()))
        return false;
    const int start = offset + (emptyParent || noContent ? 2 : 0);

    const int parentEndL = x_Elem(iPosParent).nEndL;
    const int posFree = m_iPosFree;
    x_DocChange(left, replace, insertText);
    // The parser begins at the parent's nEndL, so that is pointed at the inserted text for the
    // parse and restored afterwards. The parse runs on the changed document, so the new records
    // hold final offsets and x_Adjust skips the children below.
    x_Elem(iPosParent).nEndL = start;
    const std::string kept = m_strError;
    m_strError.clear();
    const int iPos = x_ParseElem(iPosParent);
    x_Elem(iPosParent).nEndL = parentEndL;
    // The parsed element must lie inside the inserted text.
    if (iPos <= 0 || x_Elem(iPos).nStartL != start || x_Elem(iPos).nEndR >= start + int(rest.size())) {
        if (iPos > 0)
            m_strError = "End of tag not found";
        // Takes the inserted text out again, puts back the slash of a self-closing parent and
        // gives up the new records. The parent was not linked to them yet, so nothing else needs
        // undoing.
        x_DocChange(left, int(insertText.size()), emptyParent ? "/" : "");
        m_iPosFree = posFree;
        return false;
    }
    m_strError = kept;
    x_Elem(iPos).iElemParent = iPosParent;
    if (iPosBefore) {
        x_Elem(iPos).iElemNext = x_Elem(iPosBefore).iElemNext;
        x_Elem(iPosBefore).iElemNext = iPos;
    } else {
        x_Elem(iPos).iElemNext = x_Elem(iPosParent).iElemChild;
        x_Elem(iPosParent).iElemChild = iPos;
    }
    if (emptyParent) {
        x_Elem(iPosParent).nStartR -= 1;
        x_Elem(iPosParent).nEndL -= int(parentName.size()) + 1;
    }
    x_Adjust(iPos, int(insertText.size()) - replace, true);
    // As for a child element: the main position stays, the new one is the child.
    if (child)
        x_SetPos(m_iPosParent, iPosParent, iPos);
    else
        x_SetPos(iPosParent, iPos, 0);
    return true;
}

bool QlMarkup::SetAttrib(const char* name, int value)
{
    // The longest int, -2147483648, takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return x_SetAttrib(m_iPos, name, text);
}

bool QlMarkup::SetChildAttrib(const char* name, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return x_SetAttrib(m_iPosChild, name, text);
}

bool QlMarkup::x_SetAttrib(int iPos, const char* name, const char* value)
{
    if (!iPos || m_nNodeType != MNT_ELEMENT || !name || !name[0])
        return false;
    TokenPos token(m_strDoc.data(), int(m_strDoc.size()));
    token.nNext = x_Elem(iPos).nStartL + 1;
    std::string text = x_TextToDoc(value, true);
    int at, replace = 0;
    if (x_FindAttrib(token, name)) {
        if (token.nR + 1 >= x_Elem(iPos).nStartR)
            return false;
        // Only the characters between the quotes are replaced; the quotes stay. Replacing 7 by 120
        // removes one byte, adds three and shifts what follows by 2.
        at = token.nL;
        replace = token.nR - token.nL + 1;
    } else {
        text = std::string(" ") + name + "=\"" + text + "\"";
        // A new attribute goes to the end of the start tag, in front of the slash or the closing
        // bracket. The text begins with a blank to separate it from what stands before.
        at = x_IsEmptyElem(iPos) ? x_Elem(iPos).nEndL : x_Elem(iPos).nStartR;
    }
    if (!x_Fits(text.size()))
        return false;
    x_DocChange(at, replace, text);
    const int shift = int(text.size()) - replace;
    ElemPos& e = x_Elem(iPos);
    // nStartL lies before the change and stays. The children lie behind it, so x_Adjust moves them
    // as well.
    e.nStartR += shift;
    e.nEndL += shift;
    e.nEndR += shift;
    x_Adjust(iPos, shift, false);
    return true;
}

bool QlMarkup::x_SetData(int iPos, const char* text, int cdata)
{
    // An element with children is refused, since replacing its content would leave their records
    // pointing at text that is gone.
    if (!iPos || x_Elem(iPos).iElemChild)
        return false;
    if (!text)
        text = "";
    std::string content;
    if (!cdata || !x_CreateNode(content, MNT_CDATA_SECTION, text))
        content = x_TextToDoc(text, false);
    // The element's present length plus 3 covers the tag name and brackets that opening a
    // self-closing tag can add.
    if (!x_Fits(content.size() + x_Elem(iPos).nEndR - x_Elem(iPos).nStartL + 3))
        return false;
    int shift;
    if (x_IsEmptyElem(iPos)) {
        // The name is read before the text changes, while the recorded offsets still fit the
        // document.
        const std::string name = x_GetTagName(iPos);
        const std::string replacement = ">" + content + "</" + name + ">";
        ElemPos& e = x_Elem(iPos);
        // The slash and bracket are replaced by the bracket, the content and an end tag. For an
        // empty item at s with the text abc, two bytes become eleven: nStartR is s + 5, nEndL s +
        // 9 and nEndR s + 15.
        x_DocChange(e.nEndL, 2, replacement);
        shift = int(replacement.size()) - 2;
        e.nStartR = e.nEndL;
        e.nEndL = e.nStartR + 1 + int(content.size());
        e.nEndR = e.nEndL + 2 + int(name.size());
    } else {
        ElemPos& e = x_Elem(iPos);
        const int replace = e.nEndL - e.nStartR - 1;
        x_DocChange(e.nStartR + 1, replace, content);
        shift = int(content.size()) - replace;
        e.nEndL += shift;
        e.nEndR += shift;
    }
    x_Adjust(iPos, shift, true);
    return true;
}

// Unlinks the element and removes its text. Returns the sibling before it, or 0 if it was the
// first. The records of the element and its descendants are not reused until the document is
// parsed again.
int QlMarkup::x_RemoveElem(int iPos)
{
    const int iPosParent = x_Elem(iPos).iElemParent;
    int prev = 0;
    int i = x_Elem(iPosParent).iElemChild;
    if (i == iPos) {
        x_Elem(iPosParent).iElemChild = x_Elem(iPos).iElemNext;
    } else {
        while (i && x_Elem(i).iElemNext != iPos)
            i = x_Elem(i).iElemNext;
        prev = i;
        if (prev)
            x_Elem(prev).iElemNext = x_Elem(iPos).iElemNext;
    }
    const int start = x_Elem(iPos).nStartL;
    // The blanks up to the next tag go too, so no empty line is left behind. An element of 16
    // bytes with its line break makes 18.
    const int length = x_SkipBlanksToTag(x_Elem(iPos).nEndR + 1) - start;
    // The removed record still has its links to parent and next sibling, and x_Adjust starts from
    // them. The descendants are skipped because their text disappears.
    x_Adjust(iPos, -length, true);
    x_DocChange(start, length, std::string());
    return prev;
}

bool QlMarkup::RemoveElem()
{
    if (!m_iPos || m_nNodeType != MNT_ELEMENT)
        return false;
    const int prev = x_RemoveElem(m_iPos);
    // With the sibling before it as main position, the next FindElem goes on to the element that
    // followed the removed one. With 0 it starts at the first child, which is that same element.
    x_SetPos(m_iPosParent, prev, 0);
    return true;
}

bool QlMarkup::RemoveChildElem()
{
    if (!m_iPosChild)
        return false;
    const int prev = x_RemoveElem(m_iPosChild);
    // The main position stays. The child position moves to the sibling before, so FindChildElem
    // continues with the child that came after the removed one.
    x_SetPos(m_iPosParent, m_iPos, prev);
    return true;
}

}  // namespace Qel
