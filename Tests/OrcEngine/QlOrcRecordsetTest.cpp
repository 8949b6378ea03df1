// The Oracle read recordset made by Create on the kit's server: moves and
// seeks, record identifiers, the value conversion of every field type, the
// fields of link recordsets, the geometry of every dataset type, the checks
// of creation, the general SELECT as a golden table, and the rows of each
// definition against a hand-written SELECT.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Engine/QlJoinItem.h"
#include "Engine/QlLinkItem.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlTINBlock.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcRecordsetTestAccess;

namespace {

// Fixture for the recordset tests. Tables are built with Make and Sql, Open takes a definition
// through Create, and Walk and Expected turn both sides of a comparison into rows of text. The
// helpers check with EXPECT, so a failure is reported but the test goes on; a caller that depends
// on the result has to assert it again.
class QlOrcRecordsetTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcrecordsettest"); }

    // The count belongs to the OCI environment of the source's connection and keeps growing, so a
    // test compares it before and after the step it watches.
    int Calls(const char* function) { return Oci::OciFaultCalls(source.GetConnection()->m_pEnv, function); }

    // The pointer is used without being deleted by the tests. A failed creation is reported and
    // null is handed back, so the caller meets the null at its next use.
    QlOrcDatasetVector* Make(const char* name, int type, int options = 0)
    {
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type, options)));
        EXPECT_NE(made, nullptr) << name;
        return made;
    }

    // The numbers are cast straight to the enumerations. Datasets of type 0 have to be opened with
    // options 2, because the default of 3 also asks for the geometry and Create refuses that for a
    // table.
    static QlQueryDef Query(int options = 3, int cursor = 3, const char* filter = "", const char* sort = "")
    {
        QlQueryDef q;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        q.m_nCursorType = static_cast<QlQueryDef::CursorType>(cursor);
        q.m_strFilter = filter;
        q.m_strSort = sort;
        return q;
    }

    // A recordset made by Create, as the dataset's Query makes it.
    std::unique_ptr<QlOrcRecordset> Open(QlOrcDatasetVector* dataset, const QlQueryDef& query)
    {
        // The recordset is returned even when Create fails, which leaves it closed. Tests
        // therefore assert the record count next, before they move or read.
        std::unique_ptr<QlOrcRecordset> r(new QlOrcRecordset(dataset));
        EXPECT_TRUE(r->Create(query)) << query.m_strFilter.Cstr();
        return r;
    }

    // The binary record of a geometry.
    static std::vector<unsigned char> Blob(const QlGeometry& g)
    {
        QlMemoryStream stream;
        stream.Open(QlStreamStore, 1024);
        EXPECT_TRUE(g.Save(stream, QlDataCodec::encRaw, 1));
        // Only the bytes up to the stream position are copied, so the vector holds what Save wrote
        // and not the 1024 bytes the stream was opened with. The copy also outlives the stream.
        return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetPosition());
    }

    // Sets the VnGeometry of a row (null for none).
    void StoreBlob(QlDatasetVector* dataset, int id, const std::vector<unsigned char>* bytes)
    {
        // SQLT_LVB expects a four-byte length in front of the data. A geometry of 8 bytes thus
        // makes a buffer of 12, and a null one still has the 4 bytes of its length, so raw.data()
        // is valid in either case.
        std::vector<unsigned char> raw(4 + (bytes ? bytes->size() : 0));
        const uint32_t length = bytes ? static_cast<uint32_t>(bytes->size()) : 0;
        std::memcpy(raw.data(), &length, 4);
        // An empty vector may return a null data pointer, so nothing is copied for it. The row
        // then gets a value of length 0, which is different from the null asked for by a null
        // argument.
        if (bytes && !bytes->empty())
            std::memcpy(raw.data() + 4, bytes->data(), bytes->size());
        // Indicator -1 tells OCI to store NULL whatever the buffer holds, and 0 that the buffer
        // counts. The key has an indicator of its own that stays 0. All bound variables must live
        // until Execute has run.
        short indicator = bytes ? 0 : -1, none = 0;
        int32_t key = id;
        QlOCICursor cursor(&kit);
        cursor.Open();
        cursor.Prepare(("update " + std::string(dataset->GetTableName().Cstr()) +
                        " set VnGeometry = :g where VnID = :i")
                           .c_str());
        cursor.BindByPos(1, raw.data(), static_cast<int>(raw.size()), &indicator, Oci::SQLT_LVB);
        cursor.BindByPos(2, &key, 4, &none, Oci::SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        // The update stays inside the kit's transaction until this commit, so a recordset opened
        // afterwards on another session would not see the geometry without it.
        kit.TransCommit();
    }

    // Every record of an open recordset, its own fields as text (doubles
    // with 17 digits, times as "%Y-%m-%d %H:%M:%S", null empty).
    static std::vector<std::vector<std::string>> Walk(QlOrcRecordset& r, int fields)
    {
        std::vector<std::vector<std::string>> rows;
        // Asking for the count first keeps an empty recordset from reaching MoveFirst, which fails
        // there and writes a log record.
        if (r.GetRecordCount() == 0)
            return rows;
        r.MoveFirst();
        // MoveNext succeeds from the last record too and puts the position on the count, where
        // IsEOF becomes true. With 10 records the loop reads positions 0 to 9 and stops at 10.
        while (!r.IsEOF()) {
            std::vector<std::string> row;
            for (int i = 0; i < fields; ++i) {
                QlVariant v;
                EXPECT_TRUE(r.GetFieldValue(i, v));
                row.push_back(Text(v));
            }
            rows.push_back(row);
            r.MoveNext();
        }
        return rows;
    }

    // Gives each value one spelling, so that rows from the recordset and rows from plain SQL
    // compare as strings. Types without a case of their own go through ToLong, which suits the
    // byte, short, int and long values of these tests.
    static std::string Text(const QlVariant& v)
    {
        char buffer[64];
        switch (v.GetType()) {
        case QlVariant::VarNull: return "";
        case QlVariant::VarTime: return QlTime(v.ToDouble()).Format("%Y-%m-%d %H:%M:%S").Cstr();
        case QlVariant::VarString: return v.ToString().Cstr();
        case QlVariant::VarDouble:
        case QlVariant::VarFloat:
            // Seventeen significant digits keep different doubles apart, so equal text means equal
            // values. The double 0.1 comes out as 0.10000000000000001.
            std::snprintf(buffer, sizeof buffer, "%.17g", v.ToDouble());
            return buffer;
        default: return std::to_string(v.ToLong());
        }
    }

    // The rows of a hand-written SELECT, numbers read back as Text gives them.
    std::vector<std::vector<std::string>> Expected(const std::string& sql, const std::vector<bool>& doubles)
    {
        auto rows = OrcTestKit::Rows(kit, sql);
        // Ends the transaction the SELECT ran in, so that the kit holds no open snapshot while the
        // test changes tables or flags afterwards.
        kit.TransCommit();
        // The server may print the same number in another form, so columns marked as doubles are
        // parsed and printed again in the format of Text. Empty cells are nulls and are skipped,
        // since std::stod throws on an empty string. Columns beyond the end of doubles stay as
        // they came.
        for (auto& row : rows)
            for (size_t c = 0; c < row.size() && c < doubles.size(); ++c)
                if (doubles[c] && !row[c].empty()) {
                    char buffer[64];
                    std::snprintf(buffer, sizeof buffer, "%.17g", std::stod(row[c]));
                    row[c] = buffer;
                }
        return rows;
    }

    // Ten region records with identifiers 1 to 10 and a name each.
    QlOrcDatasetVector* Ten(const char* name)
    {
        // Sorted by VnID ascending, the record at position p has identifier p + 1 and name 'r'
        // followed by that number; position 6, for instance, is 7 and r7. The geometry column is
        // left out of the insert.
        QlOrcDatasetVector* d = Make(name, 5);
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
        const std::string t = d->GetTableName().Cstr();
        EXPECT_TRUE(Sql("insert into " + t + "(vnid, name) select i, 'r' || i from generate_series(1, 10) i"));
        return d;
    }
};

}  // namespace

// Each step puts the recordset on a start position, makes one move and compares the result, the
// new position and the log. With ten records the positions run from -1, before the first, to 10,
// after the last; a refused move must leave the position where it was.
TEST_F(QlOrcRecordsetTest, MovesAsTheirTableSays)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* ten = Ten("Moves");
    auto r = Open(ten, Query(3, 3, "", "order by VnID"));
    ASSERT_EQ(r->GetRecordCount(), 10);
    // An id of 0 means that the move must log nothing, and level is then not looked at. The
    // functions return unsigned char, which is why the loop converts the result to bool before it
    // compares.
    struct Step {
        const char* name;
        std::function<unsigned char(QlOrcRecordset&)> move;
        int from;
        bool result;
        int to, level, id;
    };
    // MoveTo accepts 0 to 10 and refuses -1, while the relative Move may reach -1: from 0,
    // Move(-1) succeeds and Move(-2) does not. INT_MAX and INT_MIN from position 5 guard the range
    // check against overflow, since 5 + INT_MAX does not fit an int and could wrap into a wrong
    // answer.
    const Step steps[] = {
        {"MoveTo(10)", [](QlOrcRecordset& x) { return x.MoveTo(10); }, 0, true, 10, 0, 0},
        {"MoveTo(11)", [](QlOrcRecordset& x) { return x.MoveTo(11); }, 0, false, 0, 400, 24390},
        {"MoveTo(-1)", [](QlOrcRecordset& x) { return x.MoveTo(-1); }, 3, false, 3, 400, 24390},
        {"MoveTo(INT_MAX)", [](QlOrcRecordset& x) { return x.MoveTo(INT_MAX); }, 3, false, 3, 400, 24390},
        {"Move(-1)", [](QlOrcRecordset& x) { return x.Move(-1); }, 0, true, -1, 0, 0},
        {"Move(-2)", [](QlOrcRecordset& x) { return x.Move(-2); }, 0, false, 0, 400, 24390},
        {"Move(10)", [](QlOrcRecordset& x) { return x.Move(10); }, 0, true, 10, 0, 0},
        {"Move(11)", [](QlOrcRecordset& x) { return x.Move(11); }, 0, false, 0, 400, 24390},
        {"Move(INT_MAX)", [](QlOrcRecordset& x) { return x.Move(INT_MAX); }, 5, false, 5, 400, 24390},
        {"Move(INT_MIN)", [](QlOrcRecordset& x) { return x.Move(INT_MIN); }, 5, false, 5, 400, 24390},
        {"MovePrev", [](QlOrcRecordset& x) { return x.MovePrev(); }, 0, true, -1, 0, 0},
        {"MovePrev", [](QlOrcRecordset& x) { return x.MovePrev(); }, -1, false, -1, 200, 24393},
        {"MoveNext", [](QlOrcRecordset& x) { return x.MoveNext(); }, 9, true, 10, 0, 0},
        {"MoveNext", [](QlOrcRecordset& x) { return x.MoveNext(); }, 10, false, 10, 400, 24391},
        {"MoveNext", [](QlOrcRecordset& x) { return x.MoveNext(); }, -1, true, 0, 0, 0},
        {"MoveFirst", [](QlOrcRecordset& x) { return x.MoveFirst(); }, 7, true, 0, 0, 0},
        {"MoveLast", [](QlOrcRecordset& x) { return x.MoveLast(); }, 2, true, 9, 0, 0},
    };
    for (const Step& s : steps) {
        // The position is set directly and not by a move, so a step can start at -1 or 10 without
        // depending on the moves under test. The log is emptied after that and holds only what the
        // step writes.
        Access::SetPosition(*r, s.from);
        log.Reset();
        EXPECT_EQ(bool(s.move(*r)), s.result) << s.name << " from " << s.from;
        EXPECT_EQ(Access::Position(*r), s.to) << s.name << " from " << s.from;
        const auto records = log.Records();
        if (s.id) {
            // Asserted and not just expected, because the next two lines read records[0].
            ASSERT_EQ(records.size(), 1u) << s.name;
            EXPECT_EQ(records[0].level, s.level) << s.name;
            EXPECT_EQ(records[0].id, s.id) << s.name;
        } else {
            EXPECT_TRUE(records.empty()) << s.name;
        }
    }
    Access::SetPosition(*r, 10);
    EXPECT_TRUE(r->IsEOF());
    Access::SetPosition(*r, -1);
    EXPECT_TRUE(r->IsBOF());
    // after the end and before the first nothing is read
    QlVariant v;
    // Two field reads, one at -1 and one at 10, must give two records of 24177, and the single
    // GetID its own 24178. GetID reports the failure as -1, so a caller cannot take -1 for an
    // identifier.
    log.Reset();
    EXPECT_FALSE(r->GetFieldValue("Name", v));
    EXPECT_EQ(r->GetID(), -1);
    Access::SetPosition(*r, 10);
    EXPECT_FALSE(r->GetFieldValue("Name", v));
    EXPECT_EQ(log.Count(400, 24177), 2);
    EXPECT_EQ(log.Count(400, 24178), 1);

    // closed: each move says so in its own words; Move checks nothing of it
    r->Close();
    log.Reset();
    EXPECT_FALSE(r->MoveNext());
    EXPECT_FALSE(r->MoveFirst());
    EXPECT_FALSE(r->MoveLast());
    EXPECT_FALSE(r->MovePrev());
    EXPECT_FALSE(r->MoveTo(0));
    EXPECT_FALSE(r->SeekID(1));
    EXPECT_FALSE(r->GetFieldValue("Name", v));
    EXPECT_EQ(r->GetRecordCount(), 0);
    // The four counts add up to seven, the number of calls above that return false. Changing which
    // message a closed recordset gives for one of them shifts these counts.
    EXPECT_EQ(log.Count(400, 24391), 1);
    EXPECT_EQ(log.Count(400, 24006), 1);
    EXPECT_EQ(log.Count(400, 24392), 1);
    EXPECT_EQ(log.Count(400, 24186), 4);

    // empty: nothing to move to
    auto none = Open(ten, Query(3, 3, "VnID > 100"));
    // A query without rows is still a successful creation: the recordset is open, empty and stands
    // at -1. The four calls below must each fail with 24050, which is another message than the one
    // for a position out of range.
    EXPECT_TRUE(none->IsOpen());
    EXPECT_TRUE(none->IsEmpty());
    EXPECT_EQ(none->GetRecordCount(), 0);
    EXPECT_EQ(Access::Position(*none), -1);
    log.Reset();
    EXPECT_FALSE(none->MoveFirst());
    EXPECT_FALSE(none->MoveTo(0));
    EXPECT_FALSE(none->GetFieldValue("Name", v));
    EXPECT_FALSE(none->SeekID(1));
    EXPECT_EQ(log.Count(400, 24050), 4);
    // its columns are described all the same
    QlFieldInfo name;
    EXPECT_TRUE(none->GetFieldInfo("Name", name));
    EXPECT_EQ(name.m_nType, QlFieldInfo::Text);
}

TEST_F(QlOrcRecordsetTest, SeekIDAndTheIdentifiers)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* ten = Ten("Seek");
    const std::string t = ten->GetTableName().Cstr();
    // Turns record 7 into a working copy with a negative identifier. In descending order the rows
    // are then 10, 9, 8, 6, 5, 4, 3, 2, 1, -57, so position 4 holds 5 and position 9 holds -57.
    ASSERT_TRUE(Sql("update " + t + " set vnid = -57 where vnid = 7"));
    auto r = Open(ten, Query(3, 3, "", "order by VnID desc"));
    ASSERT_EQ(r->GetRecordCount(), 10);
    ASSERT_TRUE(r->MoveTo(4));
    EXPECT_EQ(r->GetID(), 5);
    EXPECT_TRUE(r->SeekID(57));  // the working copy's identifier is its absolute value
    EXPECT_EQ(Access::Position(*r), 9);
    EXPECT_EQ(r->GetID(), 57);
    EXPECT_EQ(r->GetRealID(), 57);  // no long-transaction condition
    QlVariant name;
    // The field was created as Name and is asked for as NAME, so the lookup by name must ignore
    // case.
    ASSERT_TRUE(r->GetFieldValue("NAME", name));
    EXPECT_STREQ(name.ToString().Cstr(), "r7");
    ASSERT_TRUE(r->MoveTo(2));
    log.Reset();
    // No row has 7 any more, as it became -57. A seek that finds nothing is an ordinary answer: it
    // returns false, logs nothing and leaves the recordset on position 2, whose identifier is 8.
    EXPECT_FALSE(r->SeekID(7));
    EXPECT_EQ(Access::Position(*r), 2);
    EXPECT_EQ(r->GetID(), 8);
    EXPECT_TRUE(log.Records().empty());
    // without VnID first there is no identifier
    QlQueryDef q = Query(2, 3);
    q.m_fields.Add("Name");
    q.m_fields.Add("VnID");
    auto named = Open(ten, q);
    ASSERT_TRUE(named->MoveFirst());
    // VnID is among the fields but stands second. GetID depends on VnID being the first column, so
    // it answers -1 here although the value was read.
    EXPECT_EQ(named->GetID(), -1);
}

TEST_F(QlOrcRecordsetTest, TheRealIdentifierIsTheRowTheCallerSees)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* lt = Make("Checked", 5);
    const std::string t = lt->GetTableName().Cstr();
    // The two columns are added by plain SQL, behind the dataset's back, so QueryFieldInfos has to
    // read the columns again. Flag 0x20 then switches on the condition that chooses between a row
    // and its working copy.
    ASSERT_TRUE(Sql("alter table " + t + " add VnCheckedUserID int DEFAULT 0"));
    ASSERT_TRUE(Sql("alter table " + t + " add VnEditState int DEFAULT 0"));
    lt->QueryFieldInfos();
    lt->SetFlag(0x20, 1);
    // 12: checked out by user 7 and changed (its working copy -12); 13:
    // checked out by 7 and unchanged; 14: checked out by 9; 15: nobody's
    ASSERT_TRUE(Sql("insert into " + t + "(vnid, vncheckeduserid, vneditstate) values (12, 7, 2), (-12, 7, 0), (13, 7, "
                    "0), (14, 9, 2), (-14, 9, 0), (15, 0, 0)"));
    struct Row {
        int user, id, real;
    };
    // For user 7 the statement takes positive rows that others hold or that are unchanged (state
    // 0), and negative rows held by 7. Of 12 and -12 only -12 passes; 13 passes with state 0; of
    // 14 and -14 only 14 passes, as 9 holds it. User 9 sees it the other way round, and user 0
    // gets just the positive rows.
    const Row rows[] = {{7, 12, -12}, {7, 13, 13}, {7, 14, 14}, {7, 15, 15}, {9, 14, -14}, {9, 12, 12}, {0, 12, 12}};
    for (const Row& row : rows) {
        // The user's number is written into the statement, so it must be set before Open; changing
        // it later would not affect an open recordset until it is created again.
        QlOrcDataSourceTestAccess::SetLoggedUser(source, row.user);
        // abs(VnID) matches both the row and its working copy. A count of 1 therefore shows that
        // the long-transaction condition removed the other one. GetID gives the absolute value for
        // either, and only GetRealID keeps the sign.
        auto r = Open(lt, Query(3, 3, ("abs(VnID) = " + std::to_string(row.id)).c_str()));
        ASSERT_EQ(r->GetRecordCount(), 1) << row.user << " " << row.id;
        ASSERT_TRUE(r->MoveFirst());
        EXPECT_EQ(r->GetID(), row.id);
        EXPECT_EQ(r->GetRealID(), row.real) << row.user << " " << row.id;
    }
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 0);
}

TEST_F(QlOrcRecordsetTest, ValuesConvertByTheFieldType)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* all = Make("Typed", 5);
    struct Field {
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
    };
    const Field fields[] = {{"FBool", QlFieldInfo::Boolean, 1}, {"FByte", QlFieldInfo::Byte, 1},
                            {"FShort", QlFieldInfo::Int16, 2},  {"FInt", QlFieldInfo::Int32, 4},
                            {"FBig", QlFieldInfo::BigInt, 8},   {"FSingle", QlFieldInfo::Single, 4},
                            {"FDouble", QlFieldInfo::Double, 8}, {"FText", QlFieldInfo::Text, 12},
                            {"FMemo", QlFieldInfo::Memo, 0},     {"FWide", QlFieldInfo::WideText, 6},
                            {"FDate", QlFieldInfo::Date, 8},     {"FPhoto", QlFieldInfo::LongBinary, 0}};
    for (const Field& f : fields)
        ASSERT_TRUE(all->CreateField(f.name, f.type, f.size, 0)) << f.name;
    QlOrcDatasetVectorTestAccess::SetCharset(*all, static_cast<QlTextCodec::Charset>(134));
    const std::string t = all->GetTableName().Cstr();
    // Some values are chosen to change on the way. The Boolean 5 must read as 1, and 300 does not
    // fit a byte, so it must read as 300 - 256 = 44. FPhoto gets two bytes that the recordset must
    // not fetch.
    ASSERT_TRUE(Sql("insert into " + t + "(vnid, fbool, fbyte, fshort, fint, fbig, fsingle, fdouble, ftext, fmemo, "
                    "fwide, fdate, fphoto) values (1, 5, 300, -12345, -7, -5, 0.25, 0.1, 'text', 'memo', 'wide', "
                    "timestamp '2024-02-29 13:14:15', '\\x0102'::bytea), (2, 0, 0, 0, 0, 0, 0, 0, null, null, null, "
                    "null, null)"));
    ASSERT_TRUE(Sql("insert into " + t + "(vnid) values (3)"));
    // Sets the numeric columns to null by name, so that the third record is null in them whatever
    // default a column may have.
    ASSERT_TRUE(Sql("update " + t + " set fbool = null, fbyte = null, fshort = null, fint = null, fbig = null, fsingle "
                    "= null, fdouble = null where vnid = 3"));
    auto r = Open(all, Query(3, 3, "", "order by VnID"));
    ASSERT_EQ(r->GetRecordCount(), 3);
    struct Expect {
        const char* name;
        QlVariant::VarType type;
        std::string text;
    };
    // The type is compared as well as the text, because several types print alike: -5 has to
    // arrive as a VarLong and -7 as a VarInt. FPhoto holds bytes in the table and still reads as
    // null.
    const Expect first[] = {{"FBool", QlVariant::VarByte, "1"},       {"FByte", QlVariant::VarByte, "44"},
                            {"FShort", QlVariant::VarShort, "-12345"}, {"FInt", QlVariant::VarInt, "-7"},
                            {"FBig", QlVariant::VarLong, "-5"},        {"FSingle", QlVariant::VarFloat, "0.25"},
                            {"FDouble", QlVariant::VarDouble, "0.10000000000000001"},
                            {"FText", QlVariant::VarString, "text"},   {"FMemo", QlVariant::VarString, "memo"},
                            {"FWide", QlVariant::VarString, "wide"},
                            {"FDate", QlVariant::VarTime, "2024-02-29 13:14:15"},
                            {"FPhoto", QlVariant::VarNull, ""},         {"VnGeometry", QlVariant::VarNull, ""}};
    ASSERT_TRUE(r->MoveFirst());
    for (const Expect& e : first) {
        QlVariant v;
        ASSERT_TRUE(r->GetFieldValue(e.name, v)) << e.name;
        EXPECT_EQ(v.GetType(), e.type) << e.name;
        EXPECT_EQ(Text(v), e.text) << e.name;
        // Strings must carry the charset that was set on the dataset before the recordset was
        // opened. Text and long text are both checked.
        if (v.GetType() == QlVariant::VarString) {
            EXPECT_EQ(v.GetValue().pString->GetCharset(), 134) << e.name;
        }
        // by index the same
        QlFieldInfos infos;
        r->GetFieldInfos(infos);
        // Finds the index through the descriptions, whose names are in upper case, hence
        // CompareNoCase. Two nulls are accepted by their type, so the check does not depend on how
        // == treats null variants.
        for (int i = 0; i < infos.GetSize(); ++i)
            if (infos[i].m_strName.CompareNoCase(e.name) == 0) {
                QlVariant byIndex;
                ASSERT_TRUE(r->GetFieldValue(i, byIndex));
                EXPECT_TRUE(byIndex == v || (byIndex.GetType() == QlVariant::VarNull && v.GetType() == QlVariant::VarNull))
                    << e.name;
            }
    }
    // the long binary waits after the columns: listed, not fetched
    QlFieldInfos infos;
    r->GetFieldInfos(infos);
    EXPECT_STREQ(infos[infos.GetSize() - 1].m_strName.Cstr(), "FPHOTO");
    // zeros are values; nulls of every type are empty
    for (int id : {2, 3}) {
        ASSERT_TRUE(r->MoveNext());
        for (const Expect& e : first) {
            QlVariant v;
            ASSERT_TRUE(r->GetFieldValue(e.name, v)) << e.name;
            const bool text = e.type == QlVariant::VarString || e.type == QlVariant::VarTime;
            EXPECT_EQ(v.GetType(), id == 3 || text || e.type == QlVariant::VarNull ? QlVariant::VarNull : e.type)
                << id << " " << e.name;
        }
    }
    // a field that is nowhere
    QlVariant v;
    log.Reset();
    // The two ways of asking differ on a miss: an unknown name returns false silently, while an
    // index out of range also logs 24394. The size itself is the first index past the end, and -1
    // the one before the start.
    EXPECT_FALSE(r->GetFieldValue("Nowhere", v));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_FALSE(r->GetFieldValue(infos.GetSize(), v));
    EXPECT_FALSE(r->GetFieldValue(-1, v));
    EXPECT_EQ(log.Count(400, 24394), 2);
}

TEST_F(QlOrcRecordsetTest, FieldsOfLinkRecordsetsFollowTheOwnFields)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* own = Make("Own", 0);
    QlOrcDatasetVector* three = Make("Three", 0);
    QlOrcDatasetVector* four = Make("Four", 0);
    for (const char* f : {"CountyID", "A", "B", "C"})
        ASSERT_TRUE(own->CreateField(f, QlFieldInfo::Int32, 4, 0));
    for (const char* f : {"ID", "P", "Q"})
        ASSERT_TRUE(three->CreateField(f, QlFieldInfo::Int32, 4, 0));
    for (const char* f : {"KEY", "X", "Y", "Z"})
        ASSERT_TRUE(four->CreateField(f, QlFieldInfo::Text, 8, 0));
    // Each own row points to one of three rows by i % 3. Row 5 has CountyID 2 and so leads to ID 2
    // of Three, where P is 200 and Q is 2000.
    ASSERT_TRUE(Sql("insert into own(vnid, countyid, a, b, c) select i, i % 3, i, i * 2, i * 3 from generate_series(1, "
                    "6) i"));
    ASSERT_TRUE(Sql("insert into three(vnid, id, p, q) select i, i, i * 100, i * 1000 from generate_series(0, 2) i"));
    ASSERT_TRUE(Sql("insert into four(vnid, key, x, y, z) values (1, 'k', 'x', 'y', 'z')"));
    QlQueryDef q = Query(2, 3, "", "order by VnID");
    for (const char* f : {"VnID", "CountyID", "A", "B", "C"})
        q.m_fields.Add(f);
    QlLinkItem counties, fours;
    counties.m_strForeignTable = "Three";
    counties.m_foreignKeys.Add("CountyID");
    counties.m_primaryKeys.Add("ID");
    for (const char* f : {"ID", "P", "Q"})
        counties.m_fields.Add(f);
    fours.m_strForeignTable = "Four";
    fours.m_foreignKeys.Add("Nothing");  // no own field carries it
    fours.m_primaryKeys.Add("KEY");
    for (const char* f : {"KEY", "X", "Y", "Z"})
        fours.m_fields.Add(f);
    q.m_linkItems.Add(counties);
    q.m_linkItems.Add(fours);
    auto r = Open(own, q);
    ASSERT_EQ(r->GetRecordCount(), 6);
    // the link recordsets the dataset's links make, one per item
    QlArray<QlRecordset*>& links = Access::LinkRecordsets(*r);
    for (int l = 0; l < links.GetSize(); ++l)
        if (links[l])
            links[l]->GetDataset()->ReleaseRecordset(links[l]);
    links.RemoveAll();
    links.Add(three->Query2(counties));
    links.Add(four->Query2(fours));
    ASSERT_TRUE(links[0] && links[1]);

    // Five own fields, then three of the first link and four of the second: 5 + 3 + 4 = 12. Index
    // 9 is reached by taking off 5 and then 3, which leaves 1, counted from 0 within the second
    // link.
    EXPECT_EQ(r->GetFieldCount(), 12);
    QlFieldInfos infos;
    ASSERT_TRUE(r->GetFieldInfos(infos));
    std::string names;
    for (int i = 0; i < infos.GetSize(); ++i)
        names += std::string(i ? "," : "") + infos[i].m_strName.Cstr();
    EXPECT_EQ(names, "VNID,COUNTYID,A,B,C,ID,P,Q,KEY,X,Y,Z");
    QlFieldInfo info;
    ASSERT_TRUE(r->GetFieldInfo(9, info));
    EXPECT_STREQ(info.m_strName.Cstr(), "X");  // the second field of the second link recordset
    ASSERT_TRUE(r->GetFieldInfo("q", info));
    EXPECT_STREQ(info.m_strName.Cstr(), "Q");
    log.Reset();
    EXPECT_FALSE(r->GetFieldInfo(12, info));
    EXPECT_FALSE(r->GetFieldInfo(-1, info));
    // An unknown name is logged here, unlike in GetFieldValue, so together with the two bad
    // indices it makes three records of 24394.
    EXPECT_FALSE(r->GetFieldInfo("W", info));
    EXPECT_EQ(log.Count(400, 24394), 3);

    // a linked field read by the current record's key, by name and by index
    for (int id = 1; id <= 6; ++id) {
        // The linked values must follow the current record, so each move has to lead to a new
        // lookup by CountyID. Index 7 is the third field of the first link, 5 + 2. Records 1 to 6
        // pass through each key twice, so an answer left over from the record before would show.
        ASSERT_TRUE(r->MoveTo(id - 1));
        QlVariant p, q6;
        ASSERT_TRUE(r->GetFieldValue("P", p)) << id;
        EXPECT_EQ(p.ToInt(), id % 3 * 100);
        ASSERT_TRUE(r->GetFieldValue(7, q6)) << id;
        EXPECT_EQ(q6.ToInt(), id % 3 * 1000);
    }
    // a link whose keys the own fields do not hold answers nothing
    QlVariant x;
    log.Reset();
    // A link that cannot be followed behaves like a missing field: silent by name, and 24394 by
    // index. The field is still described above, so a description does not promise a value.
    EXPECT_FALSE(r->GetFieldValue("X", x));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_FALSE(r->GetFieldValue(9, x));
    EXPECT_EQ(log.Count(400, 24394), 1);

    // closed: the descriptions say so
    r->Close();
    // The link recordset made from Three belongs to r once it is in the array, and Close must give
    // it back to its dataset. A count left above 0 would mean that it leaked.
    EXPECT_EQ(three->GetRecordsetCount(), 0);
    log.Reset();
    EXPECT_FALSE(r->GetFieldInfo(0, info));
    EXPECT_FALSE(r->GetFieldInfo("A", info));
    EXPECT_EQ(log.Count(400, 24392), 1);
    EXPECT_EQ(log.Count(400, 24180), 1);
}

TEST_F(QlOrcRecordsetTest, LinkKeysWithoutABindStayOutOfTheStatement)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* keyed = Make("Keyed", 0);
    ASSERT_TRUE(keyed->CreateField("Photo", QlFieldInfo::LongBinary, 0, 0));
    ASSERT_TRUE(keyed->CreateField("Code", QlFieldInfo::Text, 6, 0));
    ASSERT_TRUE(keyed->CreateField("Born", QlFieldInfo::Date, 8, 0));
    ASSERT_TRUE(Sql("insert into keyed(vnid, code, born) values (1, 'a', timestamp '2020-01-02 03:04:05'), (2, 'b', "
                    "timestamp '2021-01-02 03:04:05')"));
    // The primary keys name a long binary, a text and a date. The long binary cannot be bound, so
    // it is logged once and dropped, and two binds remain. No foreign keys are given, as the
    // values are handed over directly below.
    QlLinkItem link;
    link.m_strForeignTable = "Keyed";
    link.m_primaryKeys.Add("Photo");
    link.m_primaryKeys.Add("Code");
    link.m_primaryKeys.Add("Born");
    link.m_fields.Add("VnID");
    link.m_fields.Add("Code");
    QlOrcRecordset r(keyed);
    log.Reset();
    ASSERT_TRUE(r.Create2(link));
    EXPECT_EQ(log.Count(400, 39822), 1);
    ASSERT_EQ(Access::LinkBinds(r).GetSize(), 2);
    // One prepared recordset serves three lookups, and the order b, a, c makes sure that each
    // fetch replaces the row of the one before.
    for (const char* code : {"b", "a", "c"}) {
        QlArray<QlVariant> keys;
        keys.Add(QlVariant(QlString(code)));
        // The values go in the order of the keys that were kept, Code and then Born; nothing is
        // passed for Photo. For "c" the time is that of row b, so it is the code alone that finds
        // no row. The fetch itself still succeeds, and the missing row shows only when a field is
        // read.
        keys.Add(QlVariant(QlTime(std::string(code) == "a" ? 2020 : 2021, 1, 2, 3, 4, 5)));
        ASSERT_TRUE(r.FetchForeignKeysVal(keys));
        QlVariant id;
        if (std::string(code) == "c") {
            EXPECT_FALSE(r.GetFieldValue("VnID", id));
            continue;
        }
        ASSERT_TRUE(r.GetFieldValue("VnID", id)) << code;
        EXPECT_EQ(id.ToInt(), std::string(code) == "a" ? 1 : 2);
    }
}

TEST_F(QlOrcRecordsetTest, GeometriesOfEveryDatasetType)
{
    QL_PG_REQUIRE();
    QlGeoLine line;
    const QlPoint2D points[] = {{0, 0}, {3, 4}, {5, 1}};
    ASSERT_TRUE(line.Make(points, 3));
    QlGeoRegion region;
    ASSERT_TRUE(region.Make(QlRect2D(0, 2, 3, 0), 0));
    QlGeoText text;
    QlString label("place");
    ASSERT_TRUE(text.Make(label, QlPoint2D(1, 2), 0));
    QlGeoLineM measured;
    const QlPoint3D m[] = {{0, 0, 0}, {1, 1, 1.5}, {2, 0, 3}};
    ASSERT_TRUE(measured.Make(m, 3));
    QlTINBlock tin;
    // Room is reserved first, then the arrays are filled through the returned pointers, and the
    // live counts are set separately. Without the counts the block would not know how many of the
    // reserved points and triangles are in use.
    tin.AllocTinBlock();
    QlPoint3D* corners = tin.AllocRealPntCount(3);
    corners[0] = {0, 0, 1};
    corners[1] = {4, 0, 2};
    corners[2] = {0, 4, 3};
    tin.SetLivePntCount(3);
    QlTri* triangle = tin.AllocRealTriCount(1);
    *triangle = QlTri{};
    triangle->vertex[1] = 1;
    triangle->vertex[2] = 2;
    tin.SetTriCount(1);
    // type is that of the dataset and wanted that of the geometry it returns. They need not agree:
    // network datasets (4) return lines (3), and dataset type 155 returns geometry type 139.
    struct Case {
        const char* name;
        int type;
        const QlGeometry* shape;
        int wanted;
    };
    const Case cases[] = {{"Roads", 3, &line, 3},    {"Nets", 4, &line, 3},        {"Lands", 5, &region, 5},
                          {"Labels", 7, &text, 7},   {"Routes", 35, &measured, 35}, {"Tins", 155, &tin, 139}};
    for (const Case& c : cases) {
        QlOrcDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr) << c.name;
        QlOrcDatasetVectorTestAccess::SetCharset(*d, static_cast<QlTextCodec::Charset>(250));
        const std::string t = d->GetTableName().Cstr();
        ASSERT_TRUE(Sql("insert into " + t + "(vnid) select i from generate_series(1, 4) i")) << c.name;
        // Rows 1 to 4 get a good record, eight zero bytes, a null and 64 bytes of 0xEE. The last
        // is long enough to pass the check on length, so that it fails in the decoding and is told
        // apart from an absent geometry.
        const std::vector<unsigned char> bytes = Blob(*c.shape), eight(8, 0), garbage(64, 0xEE);
        StoreBlob(d, 1, &bytes);
        StoreBlob(d, 2, &eight);
        StoreBlob(d, 3, nullptr);
        StoreBlob(d, 4, &garbage);
        auto r = Open(d, Query(3, 3, "", "order by VnID"));
        ASSERT_EQ(r->GetRecordCount(), 4) << c.name;
        ASSERT_TRUE(r->MoveFirst());
        QlGeometry* g = nullptr;
        // For the TIN only the type and the number of triangles are compared. The other types are
        // also compared with the shape that was stored, or by charset for text, and are read a
        // second time into the same object.
        if (c.type == 155) {
            ASSERT_TRUE(r->GetGeometry(g)) << c.name;
            EXPECT_EQ(g->GetType(), 139);
            EXPECT_EQ(static_cast<QlTINBlock*>(g)->GetTriCount(), 1);
        } else {
            ASSERT_TRUE(r->GetGeometry(g)) << c.name;
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->GetType(), c.wanted) << c.name;
            // The identifier comes from the record and not from the stored bytes, as the shape was
            // saved without being given one.
            EXPECT_EQ(g->GetID(), 1);
            if (c.type != 7)
                EXPECT_TRUE(QlGeoFactory::CompareGeometry(g, c.shape)) << c.name;
            else
                EXPECT_EQ(static_cast<QlGeoText*>(g)->GetSub(0).GetText().GetCharset(), 250);
            // an object of the type is filled again
            QlGeometry* same = g;
            ASSERT_TRUE(r->GetGeometry(g));
            EXPECT_EQ(g, same);
        }
        // 8 bytes or fewer, and null: no geometry, the caller's object gone
        for (int at : {1, 2}) {
            ASSERT_TRUE(r->MoveTo(at));
            if (!g)
                g = new QlGeoPoint;
            log.Reset();
            EXPECT_FALSE(r->GetGeometry(g)) << c.name << at;
            EXPECT_EQ(g, nullptr) << c.name << at;
            EXPECT_EQ(log.Count(400, 24389), 1) << c.name << at;
        }
        // bytes that do not decode
        ASSERT_TRUE(r->MoveTo(3));
        log.Reset();
        EXPECT_FALSE(r->GetGeometry(g)) << c.name;
        EXPECT_EQ(log.Count(400, 39821), 1) << c.name;
        // The test does not say whether a failed decoding leaves an object, so it deletes whatever
        // is there; deleting null does nothing.
        delete g;
        // attributes only: no geometry
        auto attributes = Open(d, Query(2, 3));
        ASSERT_TRUE(attributes->MoveFirst());
        QlGeometry* none = nullptr;
        log.Reset();
        EXPECT_FALSE(attributes->GetGeometry(none));
        EXPECT_EQ(log.Count(400, 24387), 1);
    }
}

TEST_F(QlOrcRecordsetTest, PointAndCadGeometries)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* wells = Make("Wells", 1);
    // Point datasets keep their coordinates in columns, so no geometry bytes are stored. All three
    // readings compare exactly: 1.5 and -2.25 have exact binary forms, and 1e-7 must come back as
    // the very same double.
    ASSERT_TRUE(Sql("insert into wells(vnid, vnx, vny) values (1, 1.5, -2.25), (2, 1e-7, 3)"));
    auto points = Open(wells, Query(3, 3, "", "order by VnID"));
    ASSERT_TRUE(points->MoveFirst());
    QlGeometry* g = new QlGeoPoint;
    QlGeometry* same = g;
    ASSERT_TRUE(points->GetGeometry(g));
    EXPECT_EQ(g, same);  // reused
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetX(), 1.5);
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetY(), -2.25);
    ASSERT_TRUE(points->MoveNext());
    QlVariant x;
    ASSERT_TRUE(points->GetFieldValue("VnX", x));
    EXPECT_EQ(x.ToDouble(), 1e-7);
    delete g;
    // a 3D point dataset has no geometry class
    QlOrcDatasetVector* towers = Make("Towers", 101);
    ASSERT_TRUE(Sql("insert into towers(vnid, vnx, vny, vnz) values (1, 1, 2, 3)"));
    auto z = Open(towers, Query(3, 3));
    ASSERT_TRUE(z->MoveFirst());
    QlVariant height;
    ASSERT_TRUE(z->GetFieldValue("VnZ", height));
    EXPECT_EQ(height.ToDouble(), 3.0);
    QlGeometry* none = nullptr;
    log.Reset();
    EXPECT_FALSE(z->GetGeometry(none));
    EXPECT_EQ(log.Count(400, 29103), 1);

    // CAD: each record's shape type decides
    QlOrcDatasetVector* cad = Make("Sketch", 149);
    QlGeoLine line;
    const QlPoint2D p[] = {{0, 0}, {1, 1}};
    ASSERT_TRUE(line.Make(p, 2));
    QlGeoRegion region;
    ASSERT_TRUE(region.Make(QlRect2D(0, 1, 1, 0), 0));
    // VnGeoType names the class for each row. Row 3 gets the bytes of a good region, so only its
    // type 9999 can make it fail; row 4 has a known type and just four zero bytes.
    ASSERT_TRUE(Sql("insert into sketch(vnid, vngeotype) values (1, 3), (2, 5), (3, 9999), (4, 5)"));
    const auto lineBytes = Blob(line), regionBytes = Blob(region), empty = std::vector<unsigned char>(4, 0);
    StoreBlob(cad, 1, &lineBytes);
    StoreBlob(cad, 2, &regionBytes);
    StoreBlob(cad, 3, &regionBytes);
    StoreBlob(cad, 4, &empty);
    auto shapes = Open(cad, Query(3, 3, "", "order by VnID"));
    ASSERT_TRUE(shapes->MoveFirst());
    // The caller's object is a region while the record is a line, so it cannot be filled again.
    // The call has to exchange it, and the test goes on with the pointer it gets back. The next
    // record changes the type from line to region again.
    QlGeometry* s = new QlGeoRegion;
    ASSERT_TRUE(shapes->GetGeometry(s));
    EXPECT_EQ(s->GetType(), 3);
    EXPECT_TRUE(QlGeoFactory::CompareGeometry(s, &line));
    ASSERT_TRUE(shapes->MoveNext());
    ASSERT_TRUE(shapes->GetGeometry(s));
    EXPECT_EQ(s->GetType(), 5);
    // an unknown shape type gives nothing and no record
    ASSERT_TRUE(shapes->MoveNext());
    log.Reset();
    EXPECT_FALSE(shapes->GetGeometry(s));
    EXPECT_EQ(s, nullptr);
    // a CAD record without geometry keeps the caller's object
    ASSERT_TRUE(shapes->MoveNext());
    s = new QlGeoRegion;
    // This differs from the datasets of one shape, where a missing geometry also takes the
    // caller's object away. The caller keeps ownership here and has to delete it.
    EXPECT_FALSE(shapes->GetGeometry(s));
    EXPECT_NE(s, nullptr);
    delete s;
}

TEST_F(QlOrcRecordsetTest, ReadsAfterAFailedFetchFail)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* lands = Make("Lands", 5);
    const std::string t = lands->GetTableName().Cstr();
    ASSERT_TRUE(Sql("insert into " + t + "(vnid, vngeometry) select i, decode(repeat('ab', 20), 'hex') from "
                    "generate_series(1, 5000) i"));
    // The rows have 20 bytes of geometry except number 4500, which gets 300. The recordset sizes
    // its buffers before it reads, so this one row does not fit and the fetch of its whole batch
    // fails.
    ASSERT_TRUE(Sql("update " + t + " set vngeometry = decode(repeat('cd', 300), 'hex') where vnid = 4500"));
    auto r = Open(lands, Query(3, 3, "", "order by VnID"));
    ASSERT_EQ(r->GetRecordCount(), 5000);
    // The move succeeds although the record cannot be read, because a move only checks the range;
    // the failure comes with the first read. Three reads follow, of a field, the identifier and
    // the geometry, and each must fail with its own 39820.
    ASSERT_TRUE(r->MoveTo(4499));
    QlVariant v;
    QlGeometry* g = nullptr;
    log.Reset();
    EXPECT_FALSE(r->GetFieldValue("VnID", v));
    EXPECT_EQ(r->GetID(), -1);
    EXPECT_FALSE(r->GetGeometry(g));
    EXPECT_EQ(log.Count(400, 39820), 3);
    // the records before the failing batch still read
    ASSERT_TRUE(r->MoveTo(10));
    ASSERT_TRUE(r->GetFieldValue("VnID", v));
    EXPECT_EQ(v.ToInt(), 11);
    // the next creation has room
    r->Close();
    // The dataset now knows a geometry size of 512, which holds the 300 bytes of the long row.
    // Creating the recordset again therefore gets larger buffers, and position 4499 reads as
    // identifier 4500.
    EXPECT_EQ(lands->GetMaxGeoSize(), 512);
    ASSERT_TRUE(r->Create(Query(3, 3, "", "order by VnID")));
    ASSERT_TRUE(r->MoveTo(4499));
    ASSERT_TRUE(r->GetFieldValue("VnID", v));
    EXPECT_EQ(v.ToInt(), 4500);
}

TEST_F(QlOrcRecordsetTest, CreationChecksTheDefinition)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* ten = Ten("Checks");
    auto* table = Make("Plain", 0);
    ASSERT_TRUE(table != nullptr);
    // Each row starts from the same valid definition and spoils one thing in it. id is the message
    // that Create must log exactly once.
    struct Row {
        const char* name;
        QlOrcDatasetVector* dataset;
        std::function<void(QlQueryDef&)> change;
        int id;
    };
    const Row rows[] = {
        {"no options", ten, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::QueryOption(0); }, 29655},
        {"negative options", ten, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::QueryOption(-1); }, 29655},
        {"geometry of a table", table, [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::Geometry; }, 29399},
        {"everything of a table", table, [](QlQueryDef&) {}, 29399},
        {"no identifiers", ten, [](QlQueryDef& q) { q.m_nQueryType = QlQueryDef::IDs; }, 24386},
        {"unknown type", ten, [](QlQueryDef& q) { q.m_nQueryType = QlQueryDef::QueryType(7); }, 24379},
        {"unconvertible filter", ten,
         [](QlQueryDef& q) {
             // The bytes 0xFF and 0xFE never occur in UTF-8, so a filter marked as charset 250
             // cannot be converted.
             q.m_strFilter = "NAME = '\xff\xfe'";
             q.m_strFilter.SetCharset(250);
         },
         24385},
        {"no SQL", ten, [](QlQueryDef& q) { q.m_strFilter = "this is no condition"; }, 24383},
    };
    for (const Row& row : rows) {
        QlQueryDef q = Query(3, 3);
        row.change(q);
        QlOrcRecordset r(row.dataset);
        log.Reset();
        // The definition is to be checked before any statement is prepared, so the count must not
        // grow. The exception is the filter that is no SQL: it can only be found out by the
        // server, after a prepare.
        const int prepares = Calls("OCIStmtPrepare");
        EXPECT_FALSE(r.Create(q)) << row.name;
        EXPECT_FALSE(r.IsOpen()) << row.name;
        EXPECT_EQ(log.Count(400, row.id), 1) << row.name;
        if (row.id != 24383) {
            EXPECT_EQ(Calls("OCIStmtPrepare"), prepares) << row.name;  // no statement built
        }
    }
    // a closed dataset
    ten->Close();
    QlOrcRecordset closed(ten);
    log.Reset();
    EXPECT_FALSE(closed.Create(Query()));
    EXPECT_EQ(log.Count(400, 29579), 1);
    ASSERT_TRUE(ten->Open());
    // Refresh creates again; once the dataset is closed it fails and leaves the recordset closed
    auto r = Open(ten, Query(3, 3, "VnID <= 4"));
    ASSERT_EQ(r->GetRecordCount(), 4);
    // The row is deleted behind the open recordset, which still counts 4. Refresh runs the
    // definition again with its filter and finds the rows 2, 3 and 4.
    ASSERT_TRUE(Sql("delete from checks where vnid = 1"));
    ASSERT_TRUE(r->Refresh());
    EXPECT_EQ(r->GetRecordCount(), 3);
    ten->Close();
    EXPECT_FALSE(r->Refresh());
    EXPECT_FALSE(r->IsOpen());
    ASSERT_TRUE(ten->Open());
}

TEST_F(QlOrcRecordsetTest, LinkFieldsMoveAndTheFilterTakesTheDatasetsCharset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* ten = Ten("Charset");
    QlString utf8("名称");  // the source is UTF-8
    utf8.SetCharset(250);
    QlString gb = utf8;
    // gb is the same text converted into the other charset, while utf8 keeps its bytes. The row is
    // stored with the converted bytes, so the UTF-8 filter finds it only if creation converts it
    // too.
    ASSERT_TRUE(gb.ChangeCharset(1));
    ASSERT_TRUE(Sql(std::string("update charset set name = '") + gb.Cstr() + "' where vnid = 3"));
    QlQueryDef q = Query(2, 3, "");
    q.m_strFilter = QlString("NAME = '") + utf8 + "'";
    // Joining the parts makes a new string, so its charset is set once more on the result. The
    // conversion goes by this mark.
    q.m_strFilter.SetCharset(250);
    q.m_fields.Add("VnID");
    // Two of the four fields name a table. Both are taken out of the list and given to the link
    // item, since "XCounties." also contains the table name "Counties."; VnID and Name stay, and
    // VnID keeps the first place that GetID needs.
    q.m_fields.Add("Counties.Name");
    q.m_fields.Add("Name");
    q.m_fields.Add("XCounties.Code");
    QlLinkItem link;
    link.m_strForeignTable = "Counties";
    q.m_linkItems.Add(link);
    auto r = Open(ten, q);
    ASSERT_EQ(r->GetRecordCount(), 1);
    ASSERT_TRUE(r->MoveFirst());
    EXPECT_EQ(r->GetID(), 3);
    QlQueryDef held;
    r->GetQueryDef(held);
    EXPECT_EQ(held.m_strFilter.GetCharset(), ten->GetCharset());
    ASSERT_EQ(held.m_fields.GetSize(), 2);
    EXPECT_STREQ(held.m_fields[1].Cstr(), "Name");
    // the link item takes its table's fields, the longer name too, in the order walked
    ASSERT_EQ(held.m_linkItems[0].m_fields.GetSize(), 2);
    // The field that stood last arrives first, so the list is walked from its end. Index 3 of the
    // definition becomes index 0 here, and index 1 becomes index 1.
    EXPECT_STREQ(held.m_linkItems[0].m_fields[0].Cstr(), "XCounties.Code");
    EXPECT_STREQ(held.m_linkItems[0].m_fields[1].Cstr(), "Counties.Name");
    // The stored filter must contain the converted bytes themselves, not only a changed charset
    // mark.
    EXPECT_NE(r->GetFilter().Find(gb.Cstr()), -1);
}

// The general statement of each definition, and its rows beside a
// hand-written SELECT over a dataset of every kind of field.
TEST_F(QlOrcRecordsetTest, GeneralStatementGoldenTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* g = Make("Golden", 5);
    ASSERT_TRUE(g->CreateField("Name", QlFieldInfo::Text, 10, 0));
    ASSERT_TRUE(g->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(g->CreateField("Weight", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(g->CreateField("Born", QlFieldInfo::Date, 8, 0));
    ASSERT_TRUE(g->CreateField("Photo", QlFieldInfo::LongBinary, 0, 0));
    auto* side = Make("Side", 0);
    ASSERT_TRUE(side->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(side->CreateField("Label", QlFieldInfo::Text, 10, 0));
    // The data is made for the conditions below: Kind runs from 0 to 4, one beyond the kinds in
    // Side, every fourth name is null, and the granule grows in steps of 1e-7 so that a tiny
    // threshold cuts between two rows.
    ASSERT_TRUE(Sql("insert into golden(vnid, vngranule, name, kind, weight, born) select i, i * 1e-7, case when i % 4 "
                    "= 0 then null else 'g' || i end, i % 5, i / 7.0, timestamp '2010-01-01' + i * interval '1 day' "
                    "from generate_series(1, 40) i"));
    ASSERT_TRUE(Sql("insert into side(vnid, kind, label) select i, i, 'side' || i from generate_series(0, 3) i"));
    const std::string S = source.GetSchema().Cstr();
    const std::string T = g->GetTableName().Cstr(), X = side->GetTableName().Cstr();
    const std::string head = "Select GOLDEN.VNID,GOLDEN.NAME,GOLDEN.KIND FROM " + S + ".Golden";
    auto fields = [&](QlQueryDef& q) {
        for (const char* f : {"GOLDEN.VNID", "GOLDEN.NAME", "GOLDEN.KIND"})
            q.m_fields.Add(f);
    };
    // Types 0 to 3 are the inner, left, right and full join, as the expected statements show. The
    // filter is given as plain text with both tables named in it.
    auto join = [](QlQueryDef& q, int type, const char* filter) {
        QlJoinItem item;
        item.m_nJoinType = static_cast<QlJoinItem::JoinType>(type);
        item.m_strForeignTable = "Side";
        item.m_strJoinFilter = filter;
        q.m_joinItems.Add(item);
    };
    // before runs first and changes flags or the logged user on the shared dataset and source. The
    // changes last into the following rows: "time -1" needs the flag that "time 0" sets, and
    // "granule" clears it. Rows cannot be moved or taken out without looking at their neighbours.
    struct Row {
        const char* name;
        std::function<void(QlQueryDef&)> define;
        std::function<void()> before;
        std::string expected;
        std::string handWritten;  // the SELECT its rows equal; empty: not run
    };
    const std::string by = " order by GOLDEN.VNID ";
    const Row rows[] = {
        {"filter", [&](QlQueryDef& q) { fields(q); q.m_strFilter = "GOLDEN.KIND = 2"; q.m_strSort = "order by GOLDEN.VNID"; },
         [] {}, head + " WHERE ( (GOLDEN.KIND = 2) )  order by GOLDEN.VNID ",
         "select vnid, name, kind from golden where kind = 2 order by vnid"},
        // attributes only: VnGeometry of every spelling left out; the long binary too
        {"attributes",
         [&](QlQueryDef& q) {
             for (const char* f : {"GOLDEN.VNID", " vngeometry", "GOLDEN.VnGeometry", "PHOTO", "NAME"})
                 q.m_fields.Add(f);
             q.m_nOptions = QlQueryDef::Attribute;
             q.m_strSort = "ORDER BY VnID";
         },
         [] {}, "Select GOLDEN.VNID,NAME FROM " + S + ".Golden ORDER BY VnID ",
         "select vnid, name from golden order by vnid"},
        // no fields: the long binary waits, the geometry columns come
        {"everything", [](QlQueryDef& q) { q.m_nOptions = QlQueryDef::Attribute; }, [] {},
         "Select Golden.VNID,Golden.VNKEY,Golden.VNSDRIW,Golden.VNSDRIN,Golden.VNSDRIE,Golden.VNSDRIS,Golden.VNGRANULE,"
         "Golden.VNUSERID,Golden.VNAREA,Golden.VNPERIMETER,Golden.NAME,Golden.KIND,Golden.WEIGHT,Golden.BORN FROM " +
             S + ".Golden",
         ""},
        // an inner join in the WHERE text, an outer one written ANSI after the table
        {"inner and left",
         [&](QlQueryDef& q) {
             // The joins are added inner first, yet the left join must directly follow the table
             // it extends, and the inner one comes after the comma. Side stands twice in the FROM
             // without an alias, so this statement is only compared as text.
             fields(q);
             join(q, 0, "GOLDEN.KIND = SIDE.KIND");
             join(q, 1, "SIDE.VNID = GOLDEN.KIND");
             q.m_strFilter = "GOLDEN.VNID < 12";
             q.m_strSort = "order by GOLDEN.VNID";
         },
         [] {}, head + " LEFT JOIN " + S + ".Side ON (SIDE.VNID = GOLDEN.KIND)," + S +
                    ".Side  WHERE ((GOLDEN.KIND = SIDE.KIND ) AND  (GOLDEN.VNID < 12) )  order by GOLDEN.VNID ",
         ""},
        {"left",
         [&](QlQueryDef& q) {
             fields(q);
             join(q, 1, "SIDE.KIND = GOLDEN.KIND");
             q.m_strSort = "order by GOLDEN.VNID";
         },
         [] {}, head + " LEFT JOIN " + S + ".Side ON (SIDE.KIND = GOLDEN.KIND)  order by GOLDEN.VNID ",
         "select golden.vnid, name, golden.kind from golden left join side on side.kind = golden.kind order by "
         "golden.vnid"},
        {"right",
         [&](QlQueryDef& q) {
             fields(q);
             // The limit on GOLDEN.VNID belongs to the join and not to a WHERE, so rows of Side
             // survive without a partner. Kinds 1 and 2 match golden rows 1 and 2; kinds 0 and 3
             // come with null columns, which makes four rows.
             join(q, 2, "SIDE.KIND = GOLDEN.KIND AND GOLDEN.VNID < 3");
             q.m_strSort = "order by SIDE.VNID, GOLDEN.VNID";
         },
         [] {}, head + " RIGHT JOIN " + S + ".Side ON (SIDE.KIND = GOLDEN.KIND AND GOLDEN.VNID < 3)  order by SIDE.VNID, GOLDEN.VNID ",
         "select golden.vnid, name, golden.kind from golden right join side on side.kind = golden.kind and "
         "golden.vnid < 3 order by side.vnid, golden.vnid"},
        {"full",
         [&](QlQueryDef& q) {
             fields(q);
             // No pair matches, since GOLDEN.VNID + 38 starts at 39 and Side ends at 3. The result
             // has the 40 rows of Golden and then 4 rows that are null in the selected columns, 44
             // in all.
             join(q, 3, "SIDE.VNID = GOLDEN.VNID + 38");
             q.m_strSort = "order by GOLDEN.VNID, SIDE.VNID";
         },
         [] {}, head + " FULL JOIN " + S + ".Side ON (SIDE.VNID = GOLDEN.VNID + 38)  order by GOLDEN.VNID, SIDE.VNID ",
         "select golden.vnid, name, golden.kind from golden full join side on side.vnid = golden.vnid + 38 order by "
         "golden.vnid, side.vnid"},
        // the group-by text before the sort
        {"group by",
         [&](QlQueryDef& q) {
             q.m_nOptions = QlQueryDef::Attribute;
             q.m_fields.Add("KIND");
             q.m_fields.Add("max(WEIGHT) WEIGHT");  // named as the field: a double
             q.m_strGroupBy = "group by KIND";
             q.m_strSort = "order by KIND";
         },
         [] {}, "Select KIND,max(WEIGHT) WEIGHT FROM " + S + ".Golden group by KIND  order by KIND ",
         "select kind, max(weight) from golden group by kind order by kind"},
        // the long-transaction condition with and without a logged user
        {"long transactions",
         [&](QlQueryDef& q) { fields(q); q.m_strSort = "order by GOLDEN.VNID"; },
         [&] {
             // From here the statement gets the condition on checked-out rows. Golden has no such
             // columns, as nothing here adds them to its table, so the statement is compared but
             // not run.
             g->SetFlag(0x20, 1);
             QlOrcDataSourceTestAccess::SetLoggedUser(source, 7);
         },
         head + " WHERE ( ( ((Golden.VnID>0 AND ((Golden.VnCheckedUserID = 7 AND Golden.VnEditState = 0) OR "
                "(Golden.VnCheckedUserID <> 7)))   OR (Golden.VnID<0 AND Golden.VncheckedUserID = 7)) ) )  order by "
                "GOLDEN.VNID ",
         ""},
        {"long transactions, nobody logged",
         [&](QlQueryDef& q) { fields(q); q.m_strFilter = "GOLDEN.KIND = 1"; },
         [&] { QlOrcDataSourceTestAccess::SetLoggedUser(source, 0); },
         head + " WHERE ( (GOLDEN.KIND = 1)  AND  ( Golden.VnID>0 ) ) ", ""},
        // the time sequence: the default time and -1 the current records, another time its moment
        {"time 0", [&](QlQueryDef& q) { fields(q); },
         [&] {
             // The long-transaction flag has to go before the time sequence is tried, or both
             // conditions would appear in the text.
             g->SetFlag(0x20, 0);
             g->SetFlag(0x08, 1);
         },
         head + " WHERE ( (VnSequenceState=0) ) ", ""},
        {"time -1", [&](QlQueryDef& q) { fields(q); q.m_sequenceTime = QlTime(-1.0); }, [] {},
         head + " WHERE ( (VnSequenceState=0) ) ", ""},
        {"a moment",
         [&](QlQueryDef& q) {
             fields(q);
             q.m_strFilter = "GOLDEN.KIND = 1";
             q.m_sequenceTime = QlTime(2020, 5, 6, 7, 8, 9);
         },
         [] {},
         head + " WHERE ( (GOLDEN.KIND = 1)  AND  (VnSequenceStart<=to_date('2020-05-06 07:08:09','YYYY-MM-DD "
                "HH24:MI:SS') and VnSequenceEnd>=to_date('2020-05-06 07:08:09','YYYY-MM-DD HH24:MI:SS')) ) ",
         ""},
        // the granule threshold bound, however small
        {"granule",
         [&](QlQueryDef& q) {
             fields(q);
             // The bound lies between 3e-7 and 4e-7, so rows 4 to 40 pass, 37 of them. Passing the
             // number as a bind avoids losing digits of a small value in the text of the
             // statement.
             q.m_dGranule = 3.5e-7;
             q.m_strSort = "order by GOLDEN.VNID";
         },
         [&] { g->SetFlag(0x08, 0); }, head + " WHERE ( (Golden.VnGranule > :Granule) )  order by GOLDEN.VNID ",
         "select vnid, name, kind from golden where vngranule > 3.5e-7 order by vnid"},
    };
    for (const Row& row : rows) {
        row.before();
        QlQueryDef q = Query(2, 3);
        row.define(q);
        QlOrcRecordset r(g);
        // The steps of a creation are called by hand here, in the order BuildGeneralSQL needs:
        // first the definition, then the fields. This gives the text without running it, so rows
        // whose columns do not exist can be checked too.
        r.SetQueryDef(q);
        ASSERT_TRUE(r.InitFields());
        EXPECT_EQ(std::string(r.BuildGeneralSQL().Cstr()), row.expected) << row.name;
        if (std::string(row.name) == "granule") {
            ASSERT_EQ(Access::Binds(r).GetSize(), 1);
            EXPECT_EQ(*static_cast<double*>(Access::Binds(r)[0].m_pValue), 3.5e-7);
        }
        if (row.handWritten.empty())
            continue;
        // A new recordset goes through Create from the start, so that the rows come from the
        // normal path and not from the one whose steps were called by hand.
        QlOrcRecordset run(g);
        ASSERT_TRUE(run.Create(q)) << row.name;
        // Long binaries are listed at the end of the field infos and are not fetched, so taking
        // off their number leaves just the columns of the SELECT.
        const int columns = Access::FieldInfos(run).GetSize() - Access::LongFieldInfos(run).GetSize();
        std::vector<bool> doubles;
        for (int c = 0; c < columns; ++c) {
            const int type = Access::FieldInfos(run)[c].m_nType;
            doubles.push_back(type == QlFieldInfo::Double || type == QlFieldInfo::Single);
        }
        EXPECT_EQ(Walk(run, columns), Expected(row.handWritten, doubles)) << row.name;
    }
    // points: the granule only for general queries
    auto* wells = Make("Wells", 1);
    for (int mode : {0, 1}) {
        QlQueryDef q = Query(3, 3);
        q.m_dGranule = 1;
        q.m_nMode = static_cast<QlQueryDef::QueryMode>(mode);
        QlOrcRecordset r(wells);
        r.SetQueryDef(q);
        ASSERT_TRUE(r.InitFields());
        // The same definition is built with both modes. Find returns -1 when the text is absent,
        // so the granule condition must appear for mode 0 and be missing for mode 1.
        EXPECT_EQ(r.BuildGeneralSQL().Find("VnGranule") >= 0, mode == 0);
    }
    // a current data version rewrites the statement
    g->SetFlag(0x40000, 1);
    QlOrcDataSourceTestAccess::SetDataVersion(source, 3);
    QlQueryDef q = Query(2, 3);
    fields(q);
    QlOrcRecordset versioned(g);
    versioned.SetQueryDef(q);
    ASSERT_TRUE(versioned.InitFields());
    const std::string rewritten = versioned.BuildGeneralSQL().Cstr();
    // The table takes a blank after it, so that the copy reads the version's table.
    EXPECT_EQ(rewritten,
              std::string(QlOrcDatasetVectorTestAccess::ReplaceTNameByVName(*g, (head + " ").c_str()).Cstr()));
    // The comparison before this one uses the dataset's own replacement, which would also agree if
    // nothing had been replaced. This check and the next make sure that the version's table really
    // stands in the FROM.
    EXPECT_NE(rewritten.find(" FROM " + S + "." + std::string(g->GetDVATabName().Cstr()) + " "), std::string::npos);
    EXPECT_NE(rewritten, head);
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    g->SetFlag(0x40000, 0);
}

// Every field type's values of a general query equal a hand-written SELECT
// of them, nulls among them.
TEST_F(QlOrcRecordsetTest, RowsOfEveryFieldTypeEqualAHandWrittenSelect)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* all = Make("AllTypes", 0);
    struct Field {
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
        const char* value;
    };
    // Each value is an SQL expression over the row number i. i % 200 stays below 256, so no byte
    // wraps, and FInt changes its sign between i = 49, which gives -99853, and i = 50, which gives
    // 150.
    const Field fields[] = {{"FBool", QlFieldInfo::Boolean, 1, "i % 2"},
                            {"FByte", QlFieldInfo::Byte, 1, "i % 200"},
                            {"FShort", QlFieldInfo::Int16, 2, "i * 7 - 300"},
                            {"FInt", QlFieldInfo::Int32, 4, "i * 100003 - 5000000"},
                            {"FBig", QlFieldInfo::BigInt, 8, "-i"},
                            {"FSingle", QlFieldInfo::Single, 4, "i / 4.0"},
                            {"FDouble", QlFieldInfo::Double, 8, "i / 3.0 - 10"},
                            {"FText", QlFieldInfo::Text, 12, "'t' || i"},
                            {"FMemo", QlFieldInfo::Memo, 0, "repeat('m', i)"},
                            {"FWide", QlFieldInfo::WideText, 6, "'w' || i"},
                            {"FDate", QlFieldInfo::Date, 8, "timestamp '1999-12-31 23:00:00' + i * interval '37 minutes'"}};
    std::string columns, values, select = "select vnid";
    for (const Field& f : fields) {
        ASSERT_TRUE(all->CreateField(f.name, f.type, f.size, 0)) << f.name;
        columns += std::string(",") + f.name;
        // Each ninth row is null in all the fields, so nulls stand between rows with values. A
        // value left in a buffer from the row before would show up there.
        values += std::string(", case when i % 9 = 0 then null else ") + f.value + " end";
        select += std::string(", ") + f.name;
    }
    ASSERT_TRUE(Sql("insert into alltypes(vnid" + columns + ") select i" + values + " from generate_series(1, 300) i"));
    auto r = Open(all, Query(2, 3, "VnID > 3", "order by VnID"));
    QlFieldInfos infos;
    r->GetFieldInfos(infos);
    std::vector<bool> doubles{false};
    for (const Field& f : fields)
        doubles.push_back(f.type == QlFieldInfo::Double || f.type == QlFieldInfo::Single);
    // the recordset's own columns: VnID, VnUserID, then the fields
    std::vector<std::vector<std::string>> got = Walk(*r, infos.GetSize());
    // The hand-written SELECT does not ask for VnUserID, so the second column is dropped to bring
    // both sides to the same columns. It goes after the walk, as the indices of the recordset
    // include it.
    for (auto& row : got)
        row.erase(row.begin() + 1);
    auto expected = Expected(select + " from alltypes where vnid > 3 order by vnid", doubles);
    // booleans read as 0 or 1, single fields as floats
    for (auto& row : expected) {
        if (!row[1].empty())
            row[1] = row[1] == "0" ? "0" : "1";
        if (!row[6].empty()) {
            char buffer[64];
            // The recordset delivers a float, so the expected number is rounded to float before it
            // is printed. Quarters such as 0.25 are exact in both forms; a value like 0.1 would
            // differ in its later digits without the cast.
            std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(static_cast<float>(std::stod(row[6]))));
            row[6] = buffer;
        }
    }
    EXPECT_EQ(got, expected);
}
