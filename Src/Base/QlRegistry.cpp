/*
 * Loads an XML document into typed tables, answers lookups by name and writes the tables back as
 * XML. The type attribute of an element selects its table: plain values go to the inherited hash,
 * objects, sequences and nested registries to tables of owned pointers, and external files to a
 * table of paths. LoadFile reads the text and LoadDoc parses it, recursing for nested registries;
 * Save and SaveDoc run the reverse way. SubFile loads an external file when it is first asked for
 * and keeps it. Lookups of missing names return shared empty objects rather than failing.
 */
#include "QlRegistry.h"

#include "QlDefine.h"
#include "QlFile.h"
#include "QlFileStream.h"
#include "QlMarkup.h"
#include "QlRegistryRes.h"
#include "QlToolkit.h"

#include <mutex>
#include <string>

namespace Qel {

namespace {

typedef QlHash<QlString> QlObject;
typedef QlArray<QlString> QlSequence;
typedef QlArray<QlHash<QlString>> QlObjectSequence;

// Visits every entry of a table of owned pointers (through a copy of the
// table, so that a const table can be walked).
template <class F>
void ForEach(const QlHash<void*>& table, F f)
{
    // The copy holds the same pointers, not copies of the objects, so f may delete them, as Clear
    // does.
    QlHash<void*> t(table);
    QlString name;
    void* p = nullptr;
    for (int pos = t.GetStartPosition(); !t.IsEOF(pos);) {
        t.GetNextAssoc(pos, name, p);
        f(name, p);
    }
}

template <class F>
void ForEach(const QlHash<QlString>& table, F f)
{
    QlHash<QlString> t(table);
    QlString name, value;
    for (int pos = t.GetStartPosition(); !t.IsEOF(pos);) {
        t.GetNextAssoc(pos, name, value);
        f(name, value);
    }
}

// Stores an owned object under name, deleting the one it replaces.
template <class T>
void Replace(QlHash<void*>& table, const QlString& name, T* object)
{
    // An empty name is refused, but the object is freed because ownership passed in with the call.
    if (name.IsEmpty()) {
        delete object;
        return;
    }
    void* old = nullptr;
    // The cast must match the type stored in this table; void pointers carry no type, and deleting
    // through a wrong one is undefined.
    if (table.Lookup(name, old))
        delete static_cast<T*>(old);
    table.SetAt(name, object);
}

template <class T>
const T& FindEntry(const QlHash<void*>& table, const QlString& name, const T& empty)
{
    void* p = nullptr;
    // The result refers to the table's own object, so it lasts until that entry is replaced or the
    // registry cleared.
    return table.Lookup(name, p) && p ? *static_cast<const T*>(p) : empty;
}

// The pairs of the current element's children: tag -> content.
void ReadPairs(QlMarkup& markup, QlObject& object)
{
    markup.IntoElem();
    while (markup.FindElem())
        object.SetAt(markup.GetTagName().c_str(), markup.GetData().c_str());
    markup.OutOfElem();
}

// One child element per pair under the current element.
void WritePairs(QlMarkup& markup, const QlObject& object)
{
    ForEach(object, [&](const QlString& key, const QlString& value) {
        markup.AddChildElem(key.Cstr(), value.Cstr());
    });
}

// The tag of a sequence's items: the sequence's name without its trailing
// "s" characters (the name itself if nothing would be left).
QlString ItemTag(const QlString& name)
{
    // "Fonts" gives "Font" and "Class" gives "Cla". LoadDoc ignores the tags of items, so a
    // shortened tag does no harm.
    QlString tag = name;
    tag.TrimRight('s');
    return tag.IsEmpty() ? name : tag;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

QlString WithSlashes(QlString path)
{
    path.Replace('\\', '/');
    return path;
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

QlRegistry::QlRegistry() = default;

QlRegistry::QlRegistry(const QlString& path)
{
    // A file that cannot be opened leaves the registry empty and without a path, so Save then
    // returns false.
    LoadFile(path);
}

QlRegistry::QlRegistry(const QlRegistry& other) : QlHash<QlString>(other)
{
    // The base copy covers the plain values only; the owned tables need new objects, or both
    // registries would delete the same ones.
    CopyFrom(other);
}

QlRegistry& QlRegistry::operator=(const QlRegistry& other)
{
    if (this != &other) {
        QlRegistry copy(other);  // built first: other may be one of our own entries
        Clear();
        QlHash<QlString>::operator=(copy);
        CopyFrom(copy);
    }
    return *this;
}

QlRegistry::~QlRegistry()
{
    Clear();
}

// Expects empty tables, since SetAt would drop an existing pointer without deleting it; the copy
// constructor starts empty and the assignment clears first.
void QlRegistry::CopyFrom(const QlRegistry& other)
{
    ForEach(other.m_objects, [&](const QlString& n, void* p) {
        m_objects.SetAt(n, new QlObject(*static_cast<QlObject*>(p)));
    });
    ForEach(other.m_sequences, [&](const QlString& n, void* p) {
        m_sequences.SetAt(n, new QlSequence(*static_cast<QlSequence*>(p)));
    });
    ForEach(other.m_objectSequences, [&](const QlString& n, void* p) {
        m_objectSequences.SetAt(n, new QlObjectSequence(*static_cast<QlObjectSequence*>(p)));
    });
    ForEach(other.m_subRegs, [&](const QlString& n, void* p) {
        m_subRegs.SetAt(n, new QlRegistry(*static_cast<QlRegistry*>(p)));
    });
    // m_subFiles is left out: the copy has the paths and loads the files again when asked.
    m_externals = other.m_externals;
    m_path = other.m_path;
    m_name = other.m_name;
}

// Frees the owned objects only. The plain values, m_externals, m_path and m_name stay and are
// overwritten by the assignment.
void QlRegistry::Clear()
{
    ForEach(m_objects, [](const QlString&, void* p) { delete static_cast<QlObject*>(p); });
    ForEach(m_sequences, [](const QlString&, void* p) { delete static_cast<QlSequence*>(p); });
    ForEach(m_objectSequences, [](const QlString&, void* p) { delete static_cast<QlObjectSequence*>(p); });
    ForEach(m_subRegs, [](const QlString&, void* p) { delete static_cast<QlRegistry*>(p); });
    ForEach(m_subFiles, [](const QlString&, void* p) { delete static_cast<QlRegistry*>(p); });
    // Without the reset the tables would keep dangling pointers, which a second Clear would delete
    // again.
    m_objects = QlHash<void*>();
    m_sequences = QlHash<void*>();
    m_objectSequences = QlHash<void*>();
    m_subRegs = QlHash<void*>();
    m_subFiles = QlHash<void*>();
}

// ---- The root and its folder -------------------------------------------------------

QlRegistry& QlRegistry::Root()
{
    // Kept for the life of the process: the log may still read it at exit.
    static QlRegistry* root = new QlRegistry(XmlPath() + "qel.xml");
    return *root;
}

QlString QlRegistry::XmlPath()
{
    QlString folder = QlFile::GetModulePath("VrBase");
    if (folder.IsEmpty() || QlFile::IsExist(folder + "qel.xml"))
        return folder;
    // Falls back to the parent folder: "/opt/app/bin/" first loses its last slash, then "bin",
    // leaving "/opt/app/" with a trailing slash ready for a file name.
    int end = folder.GetLength();
    while (end > 0 && IsSeparator(folder[end - 1]))
        --end;
    while (end > 0 && !IsSeparator(folder[end - 1]))
        --end;
    return end > 0 ? folder.Left(end) : QlString(".");
}

QlRegistry::ElemType QlRegistry::Convert(const QlString& type)
{
    // The order must follow the values of ElemType, because the index is cast to it.
    static const char* const names[] = {"value", "object", "sequence", "objectsequence", "subreg", "external"};
    for (int i = 0; i < 6; ++i)
        if (type.CompareNoCase(names[i]) == 0)
            return static_cast<ElemType>(i);
    // An element without a type, or with an unknown one, is a plain value; SaveDoc relies on this
    // and writes values without the attribute.
    return ElemValue;
}

// ---- Lookups -----------------------------------------------------------------------

const QlHash<QlString>& QlRegistry::Obj(const QlString& name) const
{
    // Allocated once and never freed, so references to it stay valid during the shutdown of the
    // process.
    static const QlObject* empty = new QlObject;
    return FindEntry(m_objects, name, *empty);
}

const QlArray<QlString>& QlRegistry::Seq(const QlString& name) const
{
    static const QlSequence* empty = new QlSequence;
    return FindEntry(m_sequences, name, *empty);
}

const QlArray<QlHash<QlString>>& QlRegistry::ObjSeq(const QlString& name) const
{
    static const QlObjectSequence* empty = new QlObjectSequence;
    return FindEntry(m_objectSequences, name, *empty);
}

const QlRegistry& QlRegistry::SubReg(const QlString& name) const
{
    static const QlRegistry* empty = new QlRegistry;
    return FindEntry(m_subRegs, name, *empty);
}

QlString QlRegistry::GetSubFileName(const QlString& name) const
{
    return m_externals[name];
}

QlRegistry& QlRegistry::SubFile(const QlString& name) const
{
    static QlRegistry* empty = new QlRegistry;
    const QlString path = GetSubFileName(name);
    if (path.IsEmpty())
        return *empty;
    // Threads that ask first at the same time load the file once; a load
    // that logs may come back here.
    static std::recursive_mutex loading;
    const std::lock_guard<std::recursive_mutex> guard(loading);
    void* p = nullptr;
    // The key is the path, so two names for one file share a registry, whose class the first name
    // asked for decides.
    if (m_subFiles.Lookup(path, p) && p)
        return *static_cast<QlRegistry*>(p);
    QlRegistry* file;
    if (name.CompareNoCase("resource") == 0)
        file = new QlRegistryResource;
    else if (name.CompareNoCase("EPSFont") == 0)
        file = new QlRegistryEpsFont;
    else
        file = new QlRegistry;
    file->LoadFile(path);
    // Stored even if the load failed, so a missing file is tried only once.
    m_subFiles.SetAt(path, file);
    return *file;
}

// ---- Reading -----------------------------------------------------------------------

void QlRegistry::LoadFile(const QlString& path)
{
    QlFileStream file;
    if (!file.Open(path.Cstr(), QlStreamLoad, 8192))
        return;
    m_path = path;
    const unsigned long long length = file.GetLength();
    QlString content;
    // SetLength is given an int, hence the limit just below 2 GB.
    if (length > 0 && length < 0x7FFFFFFFull) {
        content.SetLength(static_cast<int>(length));
        file.Load(&content[0], static_cast<unsigned int>(length));
        if (file.GetPosition() != length)  // the position, not the status: reading up to the end flags it
            content.Empty();
    }
    file.Close();
    LoadDoc(content);
}

void QlRegistry::LoadDoc(const QlString& text)
{
    QlMarkup markup;
    // Text that does not parse leaves the registry unchanged.
    if (!markup.SetDoc(text.Cstr()) || !markup.FindElem())
        return;
    m_name = markup.GetTagName().c_str();
    // From here FindElem steps through the children of the root; each branch that goes deeper must
    // come back with OutOfElem before the next step.
    markup.IntoElem();
    while (markup.FindElem()) {
        const QlString tag = markup.GetTagName().c_str();
        switch (Convert(markup.GetAttrib("type").c_str())) {
        case ElemValue:
            SetAt(tag, markup.GetData().c_str());
            break;
        case ElemObject: {
            QlObject* object = new QlObject;
            ReadPairs(markup, *object);
            Replace(m_objects, tag, object);
            break;
        }
        case ElemSequence: {
            QlSequence* sequence = new QlSequence;
            markup.IntoElem();
            while (markup.FindElem())
                sequence->Add(markup.GetData().c_str());
            markup.OutOfElem();
            Replace(m_sequences, tag, sequence);
            break;
        }
        case ElemObjectSequence: {
            QlObjectSequence* objects = new QlObjectSequence;
            markup.IntoElem();
            while (markup.FindElem()) {
                QlObject object;
                ReadPairs(markup, object);
                objects->Add(object);
            }
            markup.OutOfElem();
            Replace(m_objectSequences, tag, objects);
            break;
        }
        case ElemSubReg: {
            QlRegistry* sub = new QlRegistry;
            // The nested registry parses this as a document of its own and takes the root tag as
            // its name.
            sub->LoadDoc(markup.GetSubDoc().c_str());
            Replace(m_subRegs, tag, sub);
            break;
        }
        case ElemExternal:
            // Resolved against XmlPath here; SaveDoc takes that folder off again.
            m_externals.SetAt(tag, QlFile::GetAbsolutePath(XmlPath(), markup.GetData().c_str()));
            break;
        }
    }
}

// ---- Writing -----------------------------------------------------------------------

bool QlRegistry::Save()
{
    // Registries that were not loaded from a file, such as nested ones, have no path of their own.
    if (m_path.IsEmpty())
        return false;
    QlFileStream file;
    if (!file.Open(m_path.Cstr(), QlStreamStore, 8192))
        return false;
    QlMarkup markup;
    markup.SetDoc(QlToolkit::GetXmlFileHeader().Cstr());
    if (!markup.AddElem(m_name.Cstr(), "")) {
        file.Close();
        return false;
    }
    SaveDoc(markup);
    const std::string& doc = markup.GetDoc();
    file.Save(doc.data(), static_cast<unsigned int>(doc.size()));
    const bool ok = file.GetStatus() == QlStreamOK;
    // Close runs even after a failed write, since it stands first, and both results must be good.
    return file.Close() && ok;
}

// Expects the element that receives the entries to be current. Entries are grouped by kind, so the
// order of the loaded file is not kept.
void QlRegistry::SaveDoc(QlMarkup& markup)
{
    ForEach(static_cast<const QlHash<QlString>&>(*this), [&](const QlString& name, const QlString& value) {
        markup.AddChildElem(name.Cstr(), value.Cstr());
    });
    ForEach(m_subRegs, [&](const QlString& name, void* p) {
        markup.AddChildElem(name.Cstr(), "");
        markup.SetChildAttrib("type", "subreg");
        markup.IntoElem();
        static_cast<QlRegistry*>(p)->SaveDoc(markup);
        markup.OutOfElem();
    });
    const QlString folder = WithSlashes(XmlPath());
    // With the folder "/opt/app/", "/opt/app/res/a.xml" is saved as "res/a.xml". Swapping slashes
    // keeps the length, so the cut fits the unswapped path as well.
    ForEach(m_externals, [&](const QlString& name, const QlString& path) {
        // A file outside the configuration folder keeps its absolute path.
        const QlString text = WithSlashes(path).Left(folder.GetLength()) == folder && !folder.IsEmpty()
                                  ? path.Mid(folder.GetLength())
                                  : path;
        markup.AddChildElem(name.Cstr(), text.Cstr());
        markup.SetChildAttrib("type", "external");
    });
    ForEach(m_sequences, [&](const QlString& name, void* p) {
        const QlSequence& sequence = *static_cast<QlSequence*>(p);
        const QlString item = ItemTag(name);
        markup.AddChildElem(name.Cstr(), "");
        markup.SetChildAttrib("type", "sequence");
        markup.IntoElem();
        for (int i = 0; i < sequence.GetSize(); ++i)
            markup.AddChildElem(item.Cstr(), sequence[i].Cstr());
        markup.OutOfElem();
    });
    ForEach(m_objects, [&](const QlString& name, void* p) {
        markup.AddChildElem(name.Cstr(), "");
        markup.SetChildAttrib("type", "object");
        markup.IntoElem();
        WritePairs(markup, *static_cast<QlObject*>(p));
        markup.OutOfElem();
    });
    ForEach(m_objectSequences, [&](const QlString& name, void* p) {
        const QlObjectSequence& objects = *static_cast<QlObjectSequence*>(p);
        const QlString item = ItemTag(name);
        markup.AddChildElem(name.Cstr(), "");
        // Convert ignores case, so this reads back as objectsequence.
        markup.SetChildAttrib("type", "ObjectSequence");
        markup.IntoElem();
        for (int i = 0; i < objects.GetSize(); ++i) {
            markup.AddChildElem(item.Cstr(), "");
            markup.SetChildAttrib("type", "object");
            markup.IntoElem();
            WritePairs(markup, objects[i]);
            markup.OutOfElem();
        }
        markup.OutOfElem();
    });
}

// ---- Screen resolution -------------------------------------------------------------

int qldpi()
{
    const int dpi = QlRegistry::Root()["dpi"].ToInt(10);
    // Zero or a negative entry gives 72.
    return dpi > 0 ? dpi : 72;
}

}  // namespace Qel
