// QlRegistry: the configuration tree read from "qel.xml" and the XML files it
// names.
//
// The plain values (name -> text) live in the QlHash<QlString> base; objects,
// sequences, object sequences, nested registries and external files have
// tables of their own. A referenced file is read on its first SubFile request
// and kept.
#pragma once

#include "QlArray.h"
#include "QlHash.h"
#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class QlMarkup;

class VRBASE_API QlRegistry : public QlHash<QlString> {
public:
    // The kind named by an element's "type" attribute.
    enum ElemType {
        ElemValue = 0,
        ElemObject = 1,
        ElemSequence = 2,
        ElemObjectSequence = 3,
        ElemSubReg = 4,
        ElemExternal = 5
    };

    // The root registry, read from XmlPath() + "qel.xml" on the first call.
    static QlRegistry& Root();
    // The configuration folder, with its trailing separator: the base
    // library's folder when it holds "qel.xml", else its parent folder.
    static QlString XmlPath();

    QlString Name() const { return m_name; }
    QlString Encoding() const { return "GB2312"; }

    // The named entry, or a shared empty one of its kind when there is none.
    const QlHash<QlString>& Obj(const QlString& name) const;
    const QlArray<QlString>& Seq(const QlString& name) const;
    const QlArray<QlHash<QlString>>& ObjSeq(const QlString& name) const;
    const QlRegistry& SubReg(const QlString& name) const;

    // The absolute path of the named external file, or an empty text.
    QlString GetSubFileName(const QlString& name) const;
    // The registry read from the named external file (once, then kept); a
    // shared empty registry when there is no such external.
    QlRegistry& SubFile(const QlString& name) const;

    // Writes the registry back to the file it was read from.
    bool Save();

    // Copies are deep: each registry owns its own entries. Sub-files already
    // read are not copied; the copy reads them again on request.
    QlRegistry(const QlRegistry& other);
    QlRegistry& operator=(const QlRegistry& other);
    virtual ~QlRegistry();

protected:
    QlRegistry();
    // Runs LoadFile(path).
    explicit QlRegistry(const QlString& path);

    // Reads the file (nothing happens when it cannot be opened) and runs
    // LoadDoc on its content.
    void LoadFile(const QlString& path);
    virtual void LoadDoc(const QlString& text);
    // Adds the entries under the current element of markup.
    void SaveDoc(QlMarkup& markup);

    QlHash<void*> m_objects;          // name -> QlHash<QlString>*
    QlHash<void*> m_sequences;        // name -> QlArray<QlString>*
    QlHash<void*> m_objectSequences;  // name -> QlArray<QlHash<QlString>>*
    QlHash<void*> m_subRegs;          // name -> QlRegistry*
    mutable QlHash<void*> m_subFiles; // absolute path -> QlRegistry* (or subclass)
    QlHash<QlString> m_externals;     // name -> absolute path
    QlString m_path;
    QlString m_name;

private:
    static ElemType Convert(const QlString& type);
    void CopyFrom(const QlRegistry& other);
    void Clear();
};

}  // namespace Qel
