// QlMarkup: the XML reader and writer.
//
// A small non-validating editor working directly on the document text. The
// text is kept as bytes in whatever charset the caller uses; parsing builds a
// table of element records holding byte offsets into it, and every edit
// splices the text and shifts the offsets of the elements behind the edit.
// Navigation uses three cursors: the parent, the main and the child position.
#pragma once

#include "VrBaseApi.h"

#include <cstdint>
#include <map>
#include <string>

namespace Qel {

class VRBASE_API QlMarkup {
public:
    QlMarkup();
    explicit QlMarkup(const char* text);
    QlMarkup(const QlMarkup& other);
    virtual ~QlMarkup();
    void operator=(const QlMarkup& other);

    // ---- Document ---------------------------------------------------------
    bool SetDoc(const char* text);
    const std::string& GetDoc() const { return m_strDoc; }
    const std::string& GetError() const { return m_strError; }
    bool IsWellFormed() const;
    bool Load(const char* path);
    bool Save(const char* path);

    // ---- Navigation -------------------------------------------------------
    bool FindElem(const char* name = nullptr);
    bool FindChildElem(const char* name = nullptr);
    bool IntoElem();
    bool OutOfElem();
    bool ResetPos();
    bool ResetMainPos();
    bool ResetChildPos();
    bool SavePos(const char* name);
    bool RestorePos(const char* name);

    // ---- Reading ----------------------------------------------------------
    std::string GetTagName() const { return m_iPos ? x_GetTagName(m_iPos) : std::string(); }
    std::string GetChildTagName() const { return m_iPosChild ? x_GetTagName(m_iPosChild) : std::string(); }
    std::string GetData() const { return x_GetData(m_iPos); }
    std::string GetChildData() const { return x_GetData(m_iPosChild); }
    std::string GetAttrib(const char* name) const { return x_GetAttrib(m_iPos, name); }
    std::string GetChildAttrib(const char* name) const { return x_GetAttrib(m_iPosChild, name); }
    std::string GetAttribName(int n) const;
    std::string GetSubDoc() const { return x_GetSubDoc(m_iPos); }
    std::string GetChildSubDoc() const { return x_GetSubDoc(m_iPosChild); }

    // ---- Editing ----------------------------------------------------------
    bool AddElem(const char* name, const char* value = nullptr) { return x_AddElem(name, value, false, false); }
    bool InsertElem(const char* name, const char* value = nullptr) { return x_AddElem(name, value, true, false); }
    bool AddChildElem(const char* name, const char* value = nullptr) { return x_AddElem(name, value, false, true); }
    bool InsertChildElem(const char* name, const char* value = nullptr) { return x_AddElem(name, value, true, true); }
    bool AddSubDoc(const char* text) { return x_AddSubDoc(text, false, false); }
    bool InsertSubDoc(const char* text) { return x_AddSubDoc(text, true, false); }
    bool AddChildSubDoc(const char* text) { return x_AddSubDoc(text, false, true); }
    bool InsertChildSubDoc(const char* text) { return x_AddSubDoc(text, true, true); }

    bool SetAttrib(const char* name, const char* value) { return x_SetAttrib(m_iPos, name, value); }
    bool SetAttrib(const char* name, int value);
    bool AddAttrib(const char* name, const char* value) { return SetAttrib(name, value); }
    bool AddAttrib(const char* name, int value) { return SetAttrib(name, value); }
    bool SetChildAttrib(const char* name, const char* value) { return x_SetAttrib(m_iPosChild, name, value); }
    bool SetChildAttrib(const char* name, int value);
    bool AddChildAttrib(const char* name, const char* value) { return SetChildAttrib(name, value); }
    bool AddChildAttrib(const char* name, int value) { return SetChildAttrib(name, value); }

    bool SetData(const char* text, int cdata = 0) { return x_SetData(m_iPos, text, cdata); }
    bool SetChildData(const char* text, int cdata = 0) { return x_SetData(m_iPosChild, text, cdata); }

    bool RemoveElem();
    bool RemoveChildElem();

    // The one operation behind AddElem, InsertElem, AddChildElem and
    // InsertChildElem; other classes call it with the four arguments.
    bool x_AddElem(const char* name, const char* value, bool insert, bool child);

protected:
    // Node kinds of the node scanner.
    enum NodeKind {
        MNT_ELEMENT = 1,
        MNT_TEXT = 2,
        MNT_WHITESPACE = 4,
        MNT_CDATA_SECTION = 8,
        MNT_PROCESSING_INSTRUCTION = 16,
        MNT_COMMENT = 32,
        MNT_DOCUMENT_TYPE = 64
    };

    struct ElemPos {
        int32_t nStartL;      // '<' of the start tag
        int32_t nStartR;      // '>' closing the start tag
        int32_t nEndL;        // '<' of the end tag; the '/' of an empty element
        int32_t nEndR;        // '>' of the end tag; start right for an empty element
        int32_t nReserved;    // always 0
        int32_t iElemParent;
        int32_t iElemChild;
        int32_t iElemNext;
    };

    // The scanner's cursor over a text; right is inclusive, a quoted token's
    // offsets exclude the quotes.
    struct TokenPos {
        TokenPos(const char* text, int length) : szDoc(text), nLength(length) {}
        int nL = 0;
        int nR = -1;
        int nNext = 0;
        const char* szDoc;
        int nLength;
        int bIsString = 0;
    };

    bool x_ParseDoc();
    int x_ParseElem(int iPosParent);
    static bool x_FindToken(TokenPos& token);
    static std::string x_GetToken(const TokenPos& token);
    static bool x_Match(const TokenPos& token, const char* name);
    static int x_ParseNode(TokenPos& token);
    std::string x_TextFromDoc(int first, int last) const;
    static std::string x_TextToDoc(const char* text, bool attribute);
    std::string x_GetTagName(int iPos) const;
    std::string x_GetData(int iPos) const;
    std::string x_GetAttrib(int iPos, const char* name) const;
    std::string x_GetSubDoc(int iPos) const;
    bool x_FindAttrib(TokenPos& token, const char* name) const;
    int x_FindElem(int iPosParent, int iPosAfter, const char* name) const;
    int x_LocateNew(int iPosParent, int& iPosBefore, bool insert) const;
    bool x_AddSubDoc(const char* text, bool insert, bool child);
    bool x_SetAttrib(int iPos, const char* name, const char* value);
    bool x_SetData(int iPos, const char* text, int cdata);
    int x_RemoveElem(int iPos);
    void x_Adjust(int iPos, int nShift, bool bSkipChildren);
    void x_DocChange(int offset, int length, const std::string& text);
    static bool x_CreateNode(std::string& node, int kind, const char* text);
    void x_SetPos(int iPosParent, int iPos, int iPosChild);
    int x_GetFreePos();
    void x_ReleasePos() { --m_iPosFree; }

    ElemPos& x_Elem(int i) const { return m_pSegs[i >> 16][i & 0xFFFF]; }
    bool x_IsEmptyElem(int i) const { return i && x_Elem(i).nStartR == x_Elem(i).nEndL + 1; }

private:
    struct SavedPos {
        int iPosParent;
        int iPos;
        int iPosChild;
    };

    int x_ParseStartTag(int iPosParent);
    bool x_ParseEndTag(int iPos);
    int x_ParseError(const std::string& message);
    int x_SkipBlanksToTag(int offset) const;
    bool x_Fits(size_t added) const;
    void x_SizeTable(int nRecords);
    void x_FreeTable();

    std::string m_strDoc;
    std::string m_strError;
    int32_t m_iPosParent = 0;
    int32_t m_iPos = 0;
    int32_t m_iPosChild = 0;
    int32_t m_iPosFree = 1;
    int32_t m_nNodeType = 0;
    std::map<std::string, SavedPos> m_mapSavedPos;
    ElemPos** m_pSegs = nullptr;
    int32_t m_nRecCapacity = 0;
    int32_t m_nSegCapacity = 0;
};

}  // namespace Qel
