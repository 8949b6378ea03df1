// Helpers shared by the database layer's tests.
#pragma once

#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoStatement.h"
#include "Dao/QlDaoTableDef.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace DaoTest {

using namespace Qel;

// A database path of its own per test, removed with its journal at the end;
// inMemory puts it on a memory file system where there is one.
struct TempDb {
    explicit TempDb(const char* tag, bool inMemory = false)
        : path((inMemory && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "") + std::string("dao_") + tag + "_" +
               std::to_string(::getpid()) + ".kdd")
    {
        Remove();
    }
    ~TempDb() { Remove(); }
    void Remove() const
    {
        std::remove(path.c_str());
        std::remove((path + "-journal").c_str());
    }
    QlString Name() const { return QlString(path); }
    std::string path;
};

// The code of the exception a call throws, 0 when it throws none.
template <class F>
int CodeOf(F&& f)
{
    try {
        f();
    } catch (const QlDaoException& e) {
        return e.GetCode();
    }
    return 0;
}

// The rows of a query as text: values separated by "|", rows by ";".
inline std::string Rows(QlDaoDatabase& db, const char* sql)
{
    QlDaoStatement s;
    s.Prepare(db, sql);
    std::string out;
    while (s.Step()) {
        if (!out.empty())
            out += ";";
        for (int c = 0; c < s.GetColumnCount(); ++c) {
            if (c)
                out += "|";
            QlDaoVariant v = s.GetValue(c);
            QlString text;
            out += v.IsNull() ? "null" : v.ToText(text) ? text.Cstr() : "?";
        }
    }
    return out;
}

// A table "t" of a long key "VnID" (the row number), a text "Name" and a
// double "Value", with the rows given as (id, name, value).
inline void MakeTable(QlDaoDatabase& db, const char* name = "t")
{
    QlDaoTableDef def(&db);
    def.Create(name);
    def.CreateField("VnID", QlDaoFieldInfo::Long, 4);
    QlDaoFieldInfo text;
    text.name = "Name";
    text.type = QlDaoFieldInfo::Text;
    text.size = 20;
    text.allowZeroLength = true;
    def.CreateField(text);
    def.CreateField("Value", QlDaoFieldInfo::Double, 8);
    QlDaoIndexInfo key;
    key.name = "VnID_Index";
    key.SetFields("VnID");
    key.primary = true;
    def.CreateIndex(key);
    def.Append();
}

}  // namespace DaoTest
