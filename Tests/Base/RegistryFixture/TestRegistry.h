// A registry read from a text or file of the test's own, with a canonical
// dump of all its tables for comparisons.
#pragma once

#include "Base/QlRegistry.h"
#include "Base/QlRegistryRes.h"

#include <map>
#include <string>

namespace QlTest {

using namespace Qel;

template <class V, class F>
void Each(const QlHash<V>& table, F f)
{
    // The walk runs on a copy and leaves the const table alone; with pointer values only the
    // pointers are copied. GetNextAssoc moves pos on, which is why the loop has no step of its
    // own.
    QlHash<V> t(table);
    QlString k;
    V v{};
    for (int pos = t.GetStartPosition(); !t.IsEOF(pos);) {
        t.GetNextAssoc(pos, k, v);
        f(std::string(k.Cstr()), v);
    }
}

inline std::string DumpObject(const QlHash<QlString>& o)
{
    // The sorted map makes the text independent of hash order: entries b=2 and a=1 give
    // {a=1;b=2;}.
    std::map<std::string, std::string> m;
    Each(o, [&](const std::string& k, const QlString& v) { m[k] = v.Cstr(); });
    std::string s = "{";
    for (auto& p : m)
        s += p.first + "=" + p.second + ";";
    return s + "}";
}

class TestRegistry : public QlRegistry {
public:
    TestRegistry() = default;
    explicit TestRegistry(const QlString& path) : QlRegistry(path) {}
    // Dump() needs this to wrap a plain sub-registry in a class that has Dump().
    explicit TestRegistry(const QlRegistry& other) : QlRegistry(other) {}
    using QlRegistry::LoadDoc;
    using QlRegistry::LoadFile;

    // Gathers the tables in one sorted map, so registries with the same contents give the same
    // text in whatever order they were filled. The prefixes keep a key that occurs in several
    // tables apart, as v:a and x:a.
    std::string Dump() const
    {
        std::map<std::string, std::string> m;
        Each<QlString>(*this, [&](const std::string& k, const QlString& v) { m["v:" + k] = v.Cstr(); });
        Each(m_externals, [&](const std::string& k, const QlString& v) { m["x:" + k] = v.Cstr(); });
        // The table stores void pointers, so the cast must name the type this table holds; a wrong
        // one would still compile.
        Each(m_objects, [&](const std::string& k, void* p) {
            m["o:" + k] = DumpObject(*static_cast<QlHash<QlString>*>(p));
        });
        Each(m_sequences, [&](const std::string& k, void* p) {
            const QlArray<QlString>& a = *static_cast<QlArray<QlString>*>(p);
            std::string s;
            // Elements keep their own order, since in a sequence it is part of the contents.
            for (int i = 0; i < a.GetSize(); ++i)
                s += std::string(a[i].Cstr()) + "|";
            m["s:" + k] = s;
        });
        Each(m_objectSequences, [&](const std::string& k, void* p) {
            const QlArray<QlHash<QlString>>& a = *static_cast<QlArray<QlHash<QlString>>*>(p);
            std::string s;
            for (int i = 0; i < a.GetSize(); ++i)
                s += DumpObject(a[i]);
            m["os:" + k] = s;
        });
        Each(m_subRegs, [&](const std::string& k, void* p) {
            // Recurses one level per nested registry and ends at one without sub-registries.
            m["r:" + k] = TestRegistry(*static_cast<QlRegistry*>(p)).Dump();
        });
        std::string s = "<" + std::string(Name().Cstr()) + ">";
        for (auto& p : m)
            s += p.first + "=" + p.second + "\n";
        return s;
    }
};

// The using line makes LoadDoc public here, so a test can call it directly.
class TestResource : public QlRegistryResource {
public:
    using QlRegistryResource::LoadDoc;
};

class TestEpsFont : public QlRegistryEpsFont {
public:
    using QlRegistryEpsFont::LoadDoc;
};

}  // namespace QlTest
