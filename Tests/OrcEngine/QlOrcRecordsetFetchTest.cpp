// The Oracle read recordset's lifecycle, select list and array fetch on the
// kit's server: the state queries and refusals, the select-list table, the
// buffers' budget and layout, the window of buffered rows as the position
// moves, failures of the fetch, and every value of whole results compared
// with the same statement read row by row through the call interface.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlTime.h"
#include "Engine/QlLinkItem.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace Qel;
using Access = QlOrcRecordsetTestAccess;

namespace {

// Gives each test a server started by the kit and helpers that make a dataset, fill it with rows
// computed from their identifiers, and prepare a recordset up to its select list. The tests then
// set the record count themselves and call FetchData with a statement from Select, so counting and
// opening stay out of the way and a wrong count can be tried on purpose. Private state is read and
// set through Access.
class QlOrcRecordsetFetchTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcrecordsetfetchtest"); }

    // The count runs on from call to call, so a test takes it before and after a step and compares
    // the difference, not the total.
    int Calls(const char* function) { return Oci::OciFaultCalls(source.GetConnection()->m_pEnv, function); }
    std::vector<std::string> Sent() { return Oci::OciFaultStatements(source.GetConnection()->m_pEnv); }

    // A region dataset with a text, an integer, a double and a date field
    // (and a long binary one when asked).
    QlOrcDatasetVector* Parcels(const char* name, bool photo = false)
    {
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, 5)));
        EXPECT_NE(made, nullptr);
        // EXPECT_NE reports a failure but goes on, and the ASSERT macros cannot be used in a
        // function that returns a value, so the null is caught by hand before the calls below.
        if (!made)
            return nullptr;
        EXPECT_TRUE(made->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(made->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
        EXPECT_TRUE(made->CreateField("Weight", QlFieldInfo::Double, 8, 0));
        EXPECT_TRUE(made->CreateField("Born", QlFieldInfo::Date, 8, 0));
        if (photo) {
            EXPECT_TRUE(made->CreateField("Photo", QlFieldInfo::LongBinary, 0, 0));
        }
        return made;
    }

    // Rows 1 to count: every fifth name null, every seventh geometry null,
    // geometries of 10 to 59 bytes of the identifier's low byte.
    void Fill(QlDatasetVector* dataset, int count)
    {
        const std::string t = dataset->GetTableName().Cstr();
        // Emptying the table first lets a test call Fill again on the same dataset with another
        // count. A failed ASSERT leaves Fill alone, not the test that called it.
        ASSERT_TRUE(Sql("delete from " + t));
        // Row 8, for example, gets 18 bytes of 08 as geometry, the name n8, kind 2, weight 8/3 and
        // the time 2001-02-03 08:00. Row 35 has both name and geometry null. The lpad to two
        // digits is needed because decode takes hex digits in pairs.
        ASSERT_TRUE(Sql("insert into " + t +
                        "(vnid, vnsdriw, vnsdrin, vnsdrie, vnsdris, vnarea, vngeometry, name, kind, weight, born) "
                        "select i, i * 0.5, i + 0.25, i * 0.5 + 1, i - 0.75, i * 1.5, case when i % 7 = 0 then null "
                        "else decode(repeat(lpad(to_hex(i % 256), 2, '0'), 10 + i % 50), 'hex') end, case when i % 5 "
                        "= 0 then null else 'n' || i end, i % 13 - 6, i / 3.0, timestamp '2001-02-03' + i * "
                        "interval '1 hour' from generate_series(1, " +
                        std::to_string(count) + ") i"));
    }

    // A recordset of the query on the dataset, its select list made.
    std::unique_ptr<QlOrcRecordset> Recordset(QlOrcDatasetVector* dataset, const QlQueryDef& query)
    {
        // Takes the recordset through the steps in the order they depend on each other: the query
        // first, then the field descriptions, then the select list. Nothing is fetched here, and
        // the caller still has to set the count before FetchData.
        std::unique_ptr<QlOrcRecordset> r(new QlOrcRecordset(dataset));
        r->SetQueryDef(query);
        EXPECT_TRUE(r->InitFields());
        // The list passed in is the recordset's own, so what CheckFields adds, drops or respells
        // is what Select and the select-list test read afterwards.
        r->CheckFields(Access::Fields(*r));
        return r;
    }

    // The statement of the recordset's select list over the dataset.
    std::string Select(QlOrcRecordset& r, QlDatasetVector* dataset, const std::string& tail = " order by VnID")
    {
        // Builds the statement from the list as CheckFields left it, so the columns agree with the
        // recordset's field descriptions. The default order by VnID matters: with rows filled from
        // 1 up, position p must hold identifier p + 1, and a second execution must give the same
        // order.
        std::string sql = "Select ";
        QlArray<QlString>& fields = Access::Fields(r);
        for (int i = 0; i < fields.GetSize(); ++i)
            sql += std::string(i ? "," : "") + fields[i].Cstr();
        return sql + " FROM " + dataset->GetSchema().Cstr() + "." + dataset->GetTableName().Cstr() + tail;
    }

    // In the tests below, options 2 stands for attributes without geometry, and cursor 2 for an
    // editable recordset as against 3. The defaults give a read recordset with geometry.
    static QlQueryDef Query(int options = 3, int cursor = 3)
    {
        QlQueryDef q;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        q.m_nCursorType = static_cast<QlQueryDef::CursorType>(cursor);
        return q;
    }

    // The text a value reads as in the row-by-row results ("" for null).
    static std::string Text(const QlVariant& v)
    {
        // A null and an empty string both read as "". For floating types only a fixed word comes
        // back, because their text may differ in digits; the caller has to compare VarDouble
        // values as numbers before it gets here.
        switch (v.GetType()) {
        case QlVariant::VarNull: return "";
        case QlVariant::VarTime: return QlTime(v.ToDouble()).Format("%Y-%m-%d %H:%M:%S").Cstr();
        case QlVariant::VarString: return v.ToString().Cstr();
        case QlVariant::VarDouble:
        case QlVariant::VarFloat: return "double";
        default: return std::to_string(v.ToLong());
        }
    }

    // Writes bytes as PostgreSQL prints a bytea in hex: a backslash and an x, then two lower-case
    // digits for each byte, so 10 becomes 0a. An empty value still has the prefix and so differs
    // from the "" of a null.
    static std::string Hex(const std::vector<unsigned char>& bytes)
    {
        static const char* digits = "0123456789abcdef";
        std::string out = "\\x";
        for (unsigned char b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
};

}  // namespace

TEST_F(QlOrcRecordsetFetchTest, ClosedRecordsetsAreAtBothEndsAndRefuseEveryChange)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Closed");
    // One recordset has no dataset at all, so the refusals must come before any use of the
    // dataset.
    QlOrcRecordset bare, onDataset(parcels);
    for (QlOrcRecordset* r : {&bare, &onDataset}) {
        EXPECT_FALSE(r->IsOpen());
        EXPECT_TRUE(r->IsBOF());
        EXPECT_TRUE(r->IsEOF());
        EXPECT_TRUE(r->IsEmpty());
        EXPECT_EQ(r->GetDataset(), r == &bare ? nullptr : parcels);
        // Closing a recordset that was not opened, and closing it again, must leave its state as
        // it was.
        r->Close();
        r->Close();
        EXPECT_EQ(Access::TempTable(*r), -1);
        // Drops whatever was logged up to here, so that the count below covers the refused calls
        // alone.
        log.Reset();
        EXPECT_EQ(r->Update(), -1);
        EXPECT_EQ(r->AddNew(nullptr, 0), -1);
        EXPECT_FALSE(r->Edit());
        EXPECT_FALSE(r->Delete());
        EXPECT_FALSE(r->CancelUpdate());
        EXPECT_FALSE(r->CanUpdate());
        EXPECT_FALSE(r->CanAppend());
        EXPECT_FALSE(r->CanTransact());
        // Eight calls were made since the reset, from Update to CanTransact, and the log must hold
        // eight records of this kind.
        EXPECT_EQ(log.Count(400, 24039), 8);
        // The second group refuses as well, but without a log record, so it needs an empty log of
        // its own to be checked against.
        log.Reset();
        QlGeometry* g = nullptr;
        EXPECT_FALSE(r->SetFieldValue(0, QlVariant(1)));
        EXPECT_FALSE(r->SetFieldValue("Name", QlString("x")));
        EXPECT_FALSE(r->SetFieldValueNull(0));
        EXPECT_FALSE(r->FindFirst("1=1"));
        EXPECT_FALSE(r->CopyField("a", "b"));
        EXPECT_FALSE(r->GetGeometryDirect(g));
        EXPECT_FALSE(r->DeleteAll());
        EXPECT_TRUE(log.Records().empty());
        for (int action = 0; action < 16; ++action)
            EXPECT_FALSE(r->IsSupport(static_cast<QlEngAction>(action))) << action;
    }
}

// Buffers, defines and the statement have one owner.
static_assert(!std::is_copy_constructible<QlOrcRecordset>::value && !std::is_copy_assignable<QlOrcRecordset>::value,
              "recordsets are not copied");

// Needs no server: the state is set directly and the two answers are read. With the lowest bit of
// the mode set, the record being added takes the place after the last one, so with 10 records
// position 10 is valid and 11 is the end. Mode 2 lacks the bit and ends at 10; mode 3 has it, and
// with no records ends at 1. While adding, position -1 counts as before the first record only if
// there are no records.
TEST(QlOrcRecordsetFetch, BothEndsFollowTheCountThePositionAndTheAddingBit)
{
    struct Row {
        bool open;
        int mode, count, position;
        bool bof, eof;
    };
    const Row rows[] = {
        {false, 0, 10, 3, true, true},  {true, 0, 0, 0, true, true},    {true, 0, 0, -1, true, true},
        {true, 0, 10, -1, true, false}, {true, 0, 10, 0, false, false}, {true, 0, 10, 9, false, false},
        {true, 0, 10, 10, false, true}, {true, 2, 10, 10, false, true}, {true, 1, 10, 10, false, false},
        {true, 1, 10, 11, false, true}, {true, 1, 0, -1, true, false},  {true, 1, 10, -1, false, false},
        {true, 1, 0, 0, false, false},  {true, 3, 0, 1, false, true},
    };
    for (const Row& row : rows) {
        QlOrcRecordset r;
        Access::SetOpen(r, row.open);
        Access::SetEditMode(r, row.mode);
        Access::SetCount(r, row.count);
        Access::SetPosition(r, row.position);
        EXPECT_EQ(bool(r.IsBOF()), row.bof) << row.mode << " " << row.count << " " << row.position;
        EXPECT_EQ(bool(r.IsEOF()), row.eof) << row.mode << " " << row.count << " " << row.position;
        Access::SetOpen(r, false);  // nothing to release
    }
}

TEST_F(QlOrcRecordsetFetchTest, SelectListTable)
{
    QL_PG_REQUIRE();
    // This dataset gets the long binary field, so that the first two rows of the table can tell a
    // deferred column from a selected one.
    QlOrcDatasetVector* region = Parcels("Lots", true);
    auto* point = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Wells", 1)));
    auto* cad = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Sketch", 149)));
    ASSERT_TRUE(region && point && cad);
    // a link table: a plain table of the schema
    ASSERT_TRUE(Sql("create table Extra(A int, B varchar2(5), C long raw)"));
    // Built directly over the table made above and opened by hand, since the source did not create
    // it as a dataset. The table has to exist before Open.
    QlOrcDatasetVector linked(&source, "Extra", "Extra", QlDataset::LinkTable);
    ASSERT_TRUE(linked.Open());
    const std::string T = region->GetTableName().Cstr();
    std::string all;
    for (const char* f : {"VNID", "VNKEY", "VNSDRIW", "VNSDRIN", "VNSDRIE", "VNSDRIS", "VNGRANULE", "VNGEOMETRY",
                          "VNUSERID", "VNAREA", "VNPERIMETER", "NAME", "KIND", "WEIGHT", "BORN"})
        all += (all.empty() ? "" : ",") + T + "." + f;
    // Each row is one query and the list it must lead to. The comparison is exact, so order, upper
    // and lower case and the table qualifier all count.
    struct Row {
        QlOrcDatasetVector* dataset;
        std::vector<std::string> fields;
        int options, cursor;
        std::string expected;  // the select list, comma-separated
        std::string deferred;  // the long binaries left out
        std::string foreignKey;
    };
    const std::string W = point->GetTableName().Cstr(), C = cad->GetTableName().Cstr();
    // The editable rows expect entries in upper case including their qualifier, while the columns
    // added by the recordset keep the table name as it is; the table therefore needs both
    // spellings.
    QlString upper = T.c_str();
    const std::string U = upper.MakeUpper().Cstr();
    // Read the rows against each other: the same {VnID} with cursor 3 and cursor 2 differs by the
    // four bounds columns and the case of the first entry. The key "kind" shows that the field is
    // found without regard to case and added as KIND, the field's own spelling.
    const Row rows[] = {
        // no fields: every field but the long binary, which waits after the columns
        {region, {}, 3, 3, all, "PHOTO", ""},
        // one ".*" entry: every field, long binaries too
        {region, {T + ".*"}, 3, 3, all + "," + T + ".PHOTO", "", ""},
        // editable: the identifier entries dropped, the rest upper-cased, the qualified VNID first
        {region, {"vnid", "Name", T + ".VNID"}, 2, 2, U + ".VNID,NAME", "", ""},
        // attributes only: every spelling of VnGeometry goes, nothing is added
        {region, {"VnID", "VnGeometry", T + ".vngeometry", "Name"}, 2, 3, "VnID,Name", "", ""},
        // regions: the system columns in their order, the bounds first when editable
        {region, {T + ".VnID"}, 3, 3, T + ".VnID," + T + ".VnArea," + T + ".VnPerimeter," + T + ".VnGranule," + T +
                                          ".VnGeometry", "", ""},
        {region, {T + ".VnID"}, 3, 2, U + ".VNID," + T + ".VnSdriW," + T + ".VnSdriN," + T + ".VnSdriE," + T +
                                          ".VnSdriS," + T + ".VnArea," + T + ".VnPerimeter," + T + ".VnGranule," + T +
                                          ".VnGeometry", "", ""},
        // a bare VnID is qualified; names after it count once found
        {region, {" VnID ", "VnArea", "VnPerimeter", "VnGranule", "VnGeometry"}, 1, 3,
         T + ".VnID,VnArea,VnPerimeter,VnGranule,VnGeometry", "", ""},
        // an entry before VnID is compared with VnID only: VnGeometry comes twice
        {region, {"VnGeometry", "VnID", "VnArea", "VnPerimeter", "VnGranule"}, 3, 3,
         "VnGeometry," + T + ".VnID,VnArea,VnPerimeter,VnGranule," + T + ".VnGeometry", "", ""},
        // no VnID: it comes first
        {region, {"Name"}, 3, 3, T + ".VnID,Name," + T + ".VnArea," + T + ".VnPerimeter," + T + ".VnGranule," + T +
                                     ".VnGeometry", "", ""},
        // points: their coordinates, no VnGeometry
        {point, {"VnID"}, 3, 3, W + ".VnID," + W + ".VnX," + W + ".VnY", "", ""},
        {point, {"VnID", "VnY"}, 3, 3, W + ".VnID,VnY," + W + ".VnX", "", ""},
        // CAD: the shape's type
        {cad, {"VnID"}, 1, 3, C + ".VnID," + C + ".VnGeoType," + C + ".VnGeometry", "", ""},
        // a link item's foreign key is added when missing, as the field is
        // named; one that is no field is not
        {region, {"VnID"}, 1, 3, T + ".VnID," + T + ".VnArea," + T + ".VnPerimeter," + T + ".VnGranule," + T +
                                     ".VnGeometry," + T + ".KIND", "", "kind"},
        {region, {"VnID"}, 1, 3, T + ".VnID," + T + ".VnArea," + T + ".VnPerimeter," + T + ".VnGranule," + T +
                                     ".VnGeometry", "", "CountyID"},
        {region, {"VnID", "CountyID"}, 1, 3, T + ".VnID,CountyID," + T + ".VnArea," + T + ".VnPerimeter," + T +
                                                 ".VnGranule," + T + ".VnGeometry", "", "countyid"},
    };
    const std::string E = linked.GetTableName().Cstr();
    // Differs from the region in two ways: the long column C is left out without being listed as
    // deferred, and cursor 2 neither upper-cases the entries nor drops "vnid", although the table
    // has no such field.
    const Row more[] = {
        // a link table: every field but its long binaries, or the fields as they are; nothing added
        {&linked, {}, 3, 2, E + ".A," + E + ".B", "", ""},
        {&linked, {"b", "vnid"}, 3, 2, "b,vnid", "", ""},
    };
    std::vector<Row> all_rows(std::begin(rows), std::end(rows));
    all_rows.insert(all_rows.end(), std::begin(more), std::end(more));
    for (const Row& row : all_rows) {
        QlQueryDef q = Query(row.options, row.cursor);
        for (const std::string& f : row.fields)
            q.m_fields.Add(f.c_str());
        // The link has to be in the query before Recordset runs, because the foreign key is added
        // while the select list is made.
        if (!row.foreignKey.empty()) {
            QlLinkItem link;
            link.m_strForeignTable = "Counties";
            link.m_foreignKeys.Add(row.foreignKey.c_str());
            link.m_primaryKeys.Add("ID");
            q.m_linkItems.Add(link);
        }
        auto r = Recordset(row.dataset, q);
        std::string got;
        QlArray<QlString>& fields = Access::Fields(*r);
        for (int i = 0; i < fields.GetSize(); ++i)
            got += std::string(i ? "," : "") + fields[i].Cstr();
        std::string deferred;
        for (int i = 0; i < Access::LongFieldInfos(*r).GetSize(); ++i)
            deferred += Access::LongFieldInfos(*r)[i].m_strName.Cstr();
        // The deferred names are run together without a separator, which is enough as no row
        // expects more than one. The expected list is printed to tell which row failed.
        EXPECT_EQ(got, row.expected) << row.expected;
        EXPECT_EQ(deferred, row.deferred) << row.expected;
    }
}

TEST(QlOrcRecordsetFetch, FetchCountKeepsToTheBudget)
{
    struct Row {
        // The last row has 75000000 records of 40 bytes, or 3000000000 bytes, which is more than a
        // signed 32-bit integer holds. The size of the whole result must be worked out in 64 bits.
        long long records;
        int rowSize, geoSize, onceFetch, expected;
    };
    // The expected values follow from 20971520 bytes for the row buffer and as many for the
    // geometry buffer: 20971520 / 300 is 69905, 20971520 / 4096 is 5120, and 20971520 / 40 is
    // 524288. With 260-byte geometries the quotient would be 80659, so the cap of 8192 decides.
    // The smallest limit wins, but the result does not fall below 1, even for no records or a row
    // of 30000000 bytes.
    const Row rows[] = {
        {100000, 300, 0, 100000, 69905},  // the budget's rows
        {100000, 300, 0, 4096, 4096},     // then the once-fetch count
        {10, 50, 0, 4096, 10},            // a result that fits comes whole
        {100000, 40, 260, 100000, 8192},  // with geometry at most 8192
        {100000, 40, 4096, 100000, 5120}, // or the geometry budget's rows
        {5, 30000000, 0, 4096, 1},        // a row over the budget: one at a time
        {5, 40, 30000000, 4096, 1},
        {0, 40, 0, 4096, 1},
        {3000000000LL / 40, 40, 0, 2000000000, 524288},  // no overflow
    };
    for (const Row& row : rows)
        EXPECT_EQ(QlOrcRecordset::FetchRowsFor(row.records, row.rowSize, row.geoSize, row.onceFetch), row.expected)
            << row.records << " " << row.rowSize << " " << row.geoSize;
}

TEST_F(QlOrcRecordsetFetchTest, BuffersAreLaidOutByColumnAndTheBudget)
{
    QL_PG_REQUIRE();
    // 300 bytes a row: VnID and VnUserID (4 each) and a text of 291 characters and its end
    auto* table = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Wide", 0)));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->CreateField("Label", QlFieldInfo::Text, 291, 0));
    ASSERT_TRUE(Sql("insert into wide(vnid, vnuserid, label) select i, i * 2, case when i % 3 = 0 then null else "
                    "repeat('x', 291) end from generate_series(1, 10) i"));
    // Raised above the budget's 69905 rows; otherwise the once-fetch count would decide the size
    // of the buffers.
    table->SetOnceFetchCountSetting(100000);
    // Without geometry there is one buffer to lay out, which is why the geometry buffer is
    // expected to be null.
    QlQueryDef q = Query(2, 3);
    auto r = Recordset(table, q);
    // The buffers are sized from this count, before it is known how many rows will come. After the
    // fetch the count must have dropped to the 10 rows found.
    Access::SetCount(*r, 100000);  // counted before ten rows were left
    ASSERT_TRUE(r->FetchData(Select(*r, table).c_str()));
    EXPECT_EQ(Access::RowSize(*r), 300);
    EXPECT_EQ(Access::FetchCount(*r), 69905);
    EXPECT_EQ(Access::GeoBuffer(*r), nullptr);
    // the short result ends the walk
    EXPECT_EQ(Access::Count(*r), 10);
    EXPECT_EQ(Access::First(*r), 0);
    EXPECT_EQ(Access::Last(*r), 9);
    // column after column, rows one width apart, indicators two bytes apart
    const QlArray<QlOCIDefine>& d = Access::Defines(*r);
    ASSERT_EQ(d.GetSize(), 3);
    // Each column has a block for all 69905 rows, so the blocks start at 0, at 69905 * 4 = 279620
    // and at 69905 * 8 = 559240. The offsets use the rows there is room for, not the 10 rows that
    // came.
    EXPECT_EQ(d[0].m_pValue, Access::RowBuffer(*r));
    EXPECT_EQ(static_cast<const unsigned char*>(d[1].m_pValue), Access::RowBuffer(*r) + 69905 * 4);
    EXPECT_EQ(static_cast<const unsigned char*>(d[2].m_pValue), Access::RowBuffer(*r) + 69905 * 8);
    for (int i = 0; i < 10; ++i) {
        int32_t id = 0, user = 0;
        std::memcpy(&id, Access::RowBuffer(*r) + 4 * i, 4);
        std::memcpy(&user, Access::RowBuffer(*r) + 69905 * 4 + 4 * i, 4);
        EXPECT_EQ(id, i + 1);
        EXPECT_EQ(user, 2 * (i + 1));
        // Indicators are indexed by row: at i = 2, which is row 3, the label is null and the
        // indicator -1. The text bytes of a null row are not looked at.
        EXPECT_EQ(d[2].m_pIndicators[i], (i + 1) % 3 == 0 ? -1 : 0) << i;
        if ((i + 1) % 3 != 0) {
            // A length of exactly 291 shows that the end mark lies in the last byte of the
            // 292-byte slot; the slot of row i starts at 559240 + 292 * i.
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(Access::RowBuffer(*r)) + 69905 * 8 + 292 * i), 291u);
        }
    }
    // the deferred long binaries follow the columns
    EXPECT_EQ(Access::FieldInfos(*r).GetSize(), 3);
}

TEST_F(QlOrcRecordsetFetchTest, PointCoordinatesKeepTheirPlacesInAnyOrder)
{
    QL_PG_REQUIRE();
    auto* wells = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Wells", 1)));
    auto* towers = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Towers", 101)));
    ASSERT_TRUE(wells && towers);
    ASSERT_TRUE(Sql("insert into wells(vnid, vnx, vny) select i, i + 0.5, -i from generate_series(1, 50) i"));
    ASSERT_TRUE(Sql("insert into towers(vnid, vnx, vny, vnz) select i, i + 0.5, -i, i * 10 from generate_series(1, "
                    "50) i"));
    // the largest geometry is no measure of three coordinates
    QlOrcDatasetVectorTestAccess::SetMaxGeoSize(*towers, 8);
    // The fields are asked for with Z and Y before X, yet the buffer must hold X, Y and Z in that
    // order. Code that reads points can then rely on the place without looking at the select list.
    for (QlOrcDatasetVector* d : {wells, towers}) {
        const std::string t = d->GetTableName().Cstr();
        QlQueryDef q = Query(3, 3);
        q.m_fields.Add((t + ".VnID").c_str());
        if (d == towers)
            q.m_fields.Add((t + ".VnZ").c_str());
        q.m_fields.Add((t + ".VnY").c_str());
        q.m_fields.Add((t + ".VnX").c_str());
        auto r = Recordset(d, q);
        Access::SetCount(*r, 50);
        ASSERT_TRUE(r->FetchData(Select(*r, d).c_str())) << t;
        const int rows = Access::FetchCount(*r);
        EXPECT_EQ(rows, 50);
        // Two or three doubles of 8 bytes make 16 or 24. The coordinates go to the geometry buffer
        // alone, so the row buffer is left with the 4 bytes of VnID.
        EXPECT_EQ(Access::GeoSize(*r), d == wells ? 16 : 24);
        EXPECT_EQ(Access::RowSize(*r), 4);
        const unsigned char* g = Access::GeoBuffer(*r);
        for (int i = 0; i < 50; ++i) {
            // Each coordinate has a block of its own: with 50 rows X starts at byte 0, Y at 400
            // and Z at 800. The filled values are halves and whole numbers, which doubles hold
            // exactly, so they can be compared without a tolerance.
            double x = 0, y = 0, z = 0;
            std::memcpy(&x, g + 8 * i, 8);
            std::memcpy(&y, g + 8 * (rows + i), 8);
            EXPECT_EQ(x, i + 1.5) << t << i;
            EXPECT_EQ(y, -(i + 1.0)) << t << i;
            if (d == towers) {
                std::memcpy(&z, g + 8 * (2 * rows + i), 8);
                EXPECT_EQ(z, (i + 1) * 10.0) << i;
            }
        }
    }
}

TEST_F(QlOrcRecordsetFetchTest, TheWindowFollowsThePosition)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Walk");
    Fill(parcels, 10000);
    // The fetches and executes are the calls made by this one step; first and last are the
    // buffered positions after it.
    struct Step {
        int position;
        int fetches, executes, first, last;
    };
    // Going to 9000 from the window 0 to 4095, 1000 records are left from the position on, so
    // batches of 1000 are fetched: 4096, 5096, 6096, 7096 and 8096 are their starts, and the fifth
    // ends at 9095. Going to 4096 leaves 5904 records, so a full batch of 4096 is taken; going to
    // 8192 leaves 1808, and the window ends at 9999.
    const std::vector<std::vector<Step>> sequences = {
        // forward past the window: batches up to the position, limited to the records from it on;
        // back before it: executed again from the start; at the end nothing
        {{9000, 5, 0, 8096, 9095}, {100, 1, 1, 0, 4095}, {10000, 0, 0, 0, 4095}},
        {{4095, 0, 0, 0, 4095},
         {4096, 1, 0, 4096, 8191},
         {8191, 0, 0, 4096, 8191},
         {8192, 1, 0, 8192, 9999},
         {9999, 0, 0, 8192, 9999},
         {-1, 0, 0, 8192, 9999},
         {0, 1, 1, 0, 4095}},
    };
    // A fresh recordset for each sequence, because the expected calls depend on where the window
    // was left by the step before.
    for (const auto& steps : sequences) {
        auto r = Recordset(parcels, Query(3, 3));
        Access::SetCount(*r, 10000);
        // FetchData already brings the first batch, so the steps start with positions 0 to 4095
        // buffered.
        ASSERT_TRUE(r->FetchData(Select(*r, parcels).c_str()));
        EXPECT_EQ(Access::FetchCount(*r), 4096);
        EXPECT_EQ(Access::Fetched(*r), 4096);
        EXPECT_EQ(Access::First(*r), 0);
        EXPECT_EQ(Access::Last(*r), 4095);
        EXPECT_EQ(Access::Position(*r), 0);
        for (const Step& s : steps) {
            const int fetches = Calls("OCIStmtFetch"), executes = Calls("OCIStmtExecute");
            // Setting the position alone moves nothing; RefreshPos compares it with the window and
            // fetches or executes as needed.
            Access::SetPosition(*r, s.position);
            ASSERT_TRUE(r->RefreshPos());
            EXPECT_EQ(Calls("OCIStmtFetch") - fetches, s.fetches) << s.position;
            EXPECT_EQ(Calls("OCIStmtExecute") - executes, s.executes) << s.position;
            EXPECT_EQ(Access::First(*r), s.first) << s.position;
            EXPECT_EQ(Access::Last(*r), s.last) << s.position;
            QlVariant id;
            // Positions -1 and 10000 are accepted by RefreshPos but have no record to read.
            if (s.position >= 0 && s.position < 10000) {
                ASSERT_TRUE(Access::Read(*r, 0, id));
                EXPECT_EQ(id.ToInt(), s.position + 1);
            }
        }
    }
}

TEST_F(QlOrcRecordsetFetchTest, EveryValueEqualsTheRowByRowRead)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Compared");
    // the option of a recorded total geometry size leaves the geometry in the fetch
    parcels->SetFlag(0x10, 1);
    // The counts lie around the batch of 4096: one row, one short of a batch, exactly one, one row
    // more, and 100000 rows, which take 25 windows.
    for (int count : {1, 4095, 4096, 4097, 100000}) {
        Fill(parcels, count);
        auto r = Recordset(parcels, Query(3, 3));
        const std::string sql = Select(*r, parcels);
        Access::SetCount(*r, count);
        ASSERT_TRUE(r->FetchData(sql.c_str())) << count;
        // The same statement is read a second time through the kit, which knows nothing of the
        // recordset's buffers, so an error in layout or window shows as a difference.
        const auto expected = OrcTestKit::Rows(kit, sql);
        kit.TransCommit();
        ASSERT_EQ(static_cast<int>(expected.size()), count);
        const QlFieldInfos& fields = Access::FieldInfos(*r);
        ASSERT_EQ(fields.GetSize(), static_cast<int>(expected[0].size()));
        int geometry = -1;
        for (int c = 0; c < fields.GetSize(); ++c)
            if (fields[c].m_strName.CompareNoCase("VnGeometry") == 0)
                geometry = c;
        ASSERT_GE(geometry, 0);
        for (int i = 0; i < count; ++i) {
            // RefreshPos is not called here: reading the value has to bring the window to the
            // position. Column 0 is read first, so the window is in place when the geometry's turn
            // comes.
            Access::SetPosition(*r, i);
            for (int c = 0; c < fields.GetSize(); ++c) {
                const std::string& want = expected[static_cast<size_t>(i)][static_cast<size_t>(c)];
                // Geometry is kept apart from the row buffer and has its own read. A false result
                // means null, which the other side gives as an empty text.
                if (c == geometry) {
                    std::vector<unsigned char> bytes;
                    const bool value = Access::GeometryBytes(*r, bytes);
                    ASSERT_EQ(value ? Hex(bytes) : std::string(), want) << count << " " << i;
                    continue;
                }
                QlVariant v;
                ASSERT_TRUE(Access::Read(*r, c, v)) << count << " " << i;
                // A null is not of type VarDouble and takes the other branch, so the empty text of
                // a null that both sides agree on does not reach stod, which would throw.
                if (v.GetType() == QlVariant::VarDouble)
                    ASSERT_EQ(v.ToDouble(), std::stod(want)) << count << " " << i << " " << c;
                else
                    ASSERT_EQ(Text(v), want) << count << " " << i << " " << c;
            }
        }
    }
}

// The blocks depend on their order. The largest geometry size starts at 40, is 256 after the first
// overlong geometry and 512 after the second, and the later blocks expect the rows changed by the
// earlier ones.
TEST_F(QlOrcRecordsetFetchTest, FailuresOfTheFetchAreCaughtAndReported)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Faults");
    Fill(parcels, 5000);
    const std::string t = parcels->GetTableName().Cstr();
    // a negative count (a failed count) allocates nothing and fetches nothing
    {
        auto r = Recordset(parcels, Query(3, 3));
        Access::SetCount(*r, -1);
        const int fetches = Calls("OCIStmtFetch");
        EXPECT_FALSE(r->FetchData(Select(*r, parcels).c_str()));
        EXPECT_EQ(Calls("OCIStmtFetch"), fetches);
        EXPECT_EQ(Access::RowBuffer(*r), nullptr);
    }
    // a failure while the columns are defined (a column past the 1000th)
    {
        QlQueryDef q = Query(2, 3);
        // The same column over and over is enough, since the limit is on the number of columns.
        // Options 2 keep the geometry out, so the failure comes from the count alone.
        for (int i = 0; i < 1001; ++i)
            q.m_fields.Add((t + ".VnID").c_str());
        auto r = Recordset(parcels, q);
        Access::SetCount(*r, 5000);
        EXPECT_FALSE(r->FetchData(Select(*r, parcels).c_str()));
        EXPECT_FALSE(r->IsOpen());
        // After a failed definition the statement must not be used again, so a valid position is
        // refused too.
        Access::SetPosition(*r, 0);
        EXPECT_FALSE(r->RefreshPos());
    }
    // a statement that is no query, and one without columns
    for (const char* sql : {"delete from faults where 1 = 0", "select from faults"}) {
        auto r = Recordset(parcels, Query(3, 3));
        Access::SetCount(*r, 1);
        // The delete has a condition that matches no row, so the 5000 rows needed below would
        // survive even if the statement were executed.
        EXPECT_FALSE(r->FetchData(sql)) << sql;
    }
    // a geometry longer than its slot: the largest size doubles for the next creation
    QlOrcDatasetVectorTestAccess::SetMaxGeoSize(*parcels, 40);
    ASSERT_TRUE(Sql("update " + t + " set vngeometry = decode(repeat('ab', 70), 'hex') where vnid = 3"));
    {
        auto r = Recordset(parcels, Query(3, 3));
        Access::SetCount(*r, 5000);
        // Row 3 is in the first batch, so FetchData itself fails, and the new size is in force
        // right after the call, unlike the failure in a later batch below.
        EXPECT_FALSE(r->FetchData(Select(*r, parcels).c_str()));
        EXPECT_EQ(parcels->GetMaxGeoSize(), 256);
        // The second try uses the same recordset with its count set anew. The slots are now 260
        // bytes, four more than the largest size, and take the geometry of 70 bytes.
        Access::SetCount(*r, 5000);
        ASSERT_TRUE(r->FetchData(Select(*r, parcels).c_str()));
        EXPECT_EQ(Access::GeoSize(*r), 260);
    }
    // in a later batch: that read fails, and the next one until the recordset closes
    ASSERT_TRUE(Sql("update " + t + " set vngeometry = decode(repeat('cd', 400), 'hex') where vnid = 4500"));
    {
        auto r = Recordset(parcels, Query(3, 3));
        Access::SetCount(*r, 5000);
        ASSERT_TRUE(r->FetchData(Select(*r, parcels).c_str()));
        // FetchData was called directly, so the test marks the recordset as open itself before it
        // relies on Close to finish the work.
        Access::SetOpen(*r, true);
        // Position 4499 is row 4500, which lies in the second batch. The first batch of 4096
        // therefore succeeds, and the failure comes with the read that moves the window.
        Access::SetPosition(*r, 4499);
        QlVariant v;
        EXPECT_FALSE(Access::Read(*r, 0, v));
        EXPECT_FALSE(Access::Read(*r, 0, v));
        // The failed batch must not replace the window: the positions of the first batch stay
        // recorded, and the size stays 256 while the recordset is open.
        EXPECT_EQ(Access::First(*r), 0);
        EXPECT_EQ(Access::Last(*r), 4095);
        EXPECT_EQ(parcels->GetMaxGeoSize(), 256);
        r->Close();
        // The new size takes effect on closing, and it must also reach the register table, so that
        // it is not limited to this dataset object.
        EXPECT_EQ(parcels->GetMaxGeoSize(), 512);
        EXPECT_EQ(OrcTestKit::Column(kit, "select VnMaxGeometrySize from VnRegister where VnDatasetID = " +
                                              std::to_string(parcels->GetID()))[0],
                  "512");
        kit.TransCommit();
    }
    // fewer rows than counted in a later batch: the walk ends with the rows there are
    {
        auto r = Recordset(parcels, Query(2, 3));
        // With 9000 counted but 5000 present, moving to 4500 asks for a batch of 4096 from
        // position 4096 and gets 904 rows. The count is then corrected to 5000 and the window ends
        // at 4999.
        Access::SetCount(*r, 9000);
        ASSERT_TRUE(r->FetchData(Select(*r, parcels).c_str()));
        Access::SetPosition(*r, 4500);
        QlVariant id;
        ASSERT_TRUE(Access::Read(*r, 0, id));
        EXPECT_EQ(id.ToInt(), 4501);
        EXPECT_EQ(Access::Count(*r), 5000);
        EXPECT_EQ(Access::Last(*r), 4999);
        const int fetches = Calls("OCIStmtFetch");
        // Position 6000 was within the first count but lies past the corrected one, so it is taken
        // as the end and nothing is fetched.
        Access::SetPosition(*r, 6000);
        EXPECT_TRUE(r->RefreshPos());
        EXPECT_EQ(Calls("OCIStmtFetch"), fetches);
    }
}

TEST_F(QlOrcRecordsetFetchTest, RowsOverTheBudgetComeOneAtATime)
{
    QL_PG_REQUIRE();
    // geometry slots of 30 MB
    QlOrcDatasetVector* parcels = Parcels("Huge");
    Fill(parcels, 3);
    QlOrcDatasetVectorTestAccess::SetMaxGeoSize(*parcels, 30000000);
    auto r = Recordset(parcels, Query(3, 3));
    Access::SetCount(*r, 3);
    ASSERT_TRUE(r->FetchData(Select(*r, parcels).c_str()));
    // A slot of 30000000 bytes is more than the whole geometry budget, so the batch falls to its
    // least size of one row, and the window is the current position alone.
    EXPECT_EQ(Access::FetchCount(*r), 1);
    for (int i = 0; i < 3; ++i) {
        Access::SetPosition(*r, i);
        QlVariant id, name;
        ASSERT_TRUE(Access::Read(*r, 0, id));
        EXPECT_EQ(id.ToInt(), i + 1);
        EXPECT_EQ(Access::First(*r), i);
        EXPECT_EQ(Access::Last(*r), i);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(Access::GeometryBytes(*r, bytes));
        // The slot's size must not show in the value: rows 1 to 3 have 11, 12 and 13 bytes.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(10 + (i + 1) % 50));
    }
}

// FetchData2 prepares a statement that is executed again for each key: it opens the recordset with
// room for one row and a count of 0, and rows come with FetchForeignKeysVal.
TEST_F(QlOrcRecordsetFetchTest, FetchData2DefinesOneRowWithoutFetching)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Linked");
    Fill(parcels, 20);
    QlQueryDef q = Query(2, 3);
    q.m_fields.Add("Name");
    q.m_fields.Add("Kind");
    auto r = Recordset(parcels, q);
    QlArray<QlOCIBind>& binds = Access::LinkBinds(*r);
    // The bind has to be in the list before FetchData2, because the statement it is given already
    // names a placeholder for the key.
    binds.Add(QlOCIBind(0, Oci::SQLT_INT, 1, 4, nullptr, new unsigned char[4](), "VnID"));
    ASSERT_TRUE(r->FetchData2(("Select Name,Kind from " + std::string(parcels->GetTableName().Cstr()) +
                               " where VnID=:PrimaryKeys")
                                  .c_str()));
    EXPECT_EQ(Access::Fetched(*r), 0);
    EXPECT_EQ(Access::Defines(*r)[0].m_pValue, Access::RowBuffer(*r));
    EXPECT_EQ(Access::RowBuffer(*r)[0], 0);  // nothing fetched into it
    EXPECT_TRUE(r->IsOpen());
    EXPECT_EQ(Access::Count(*r), 0);
    EXPECT_EQ(Access::FetchCount(*r), 1);
    EXPECT_EQ(Access::GeoBuffer(*r), nullptr);
    EXPECT_EQ(Access::Position(*r), 0);
    // one execution per key
    for (int id : {7, 10, 99, 3}) {
        // Key 7 has a name and key 10 a null one. Key 99 is past the 20 rows filled and must
        // succeed with no record, and key 3 after it shows that an empty result does not spoil the
        // next execution.
        QlArray<QlVariant> keys;
        keys.Add(QlVariant(id));
        ASSERT_TRUE(r->FetchForeignKeysVal(keys));
        QlVariant name, kind;
        if (id == 99) {
            EXPECT_EQ(Access::Count(*r), 0);
            EXPECT_TRUE(r->IsEmpty());
            continue;
        }
        ASSERT_TRUE(Access::Read(*r, 0, name));
        ASSERT_TRUE(Access::Read(*r, 1, kind));
        EXPECT_EQ(Text(name), id % 5 == 0 ? std::string() : "n" + std::to_string(id));
        EXPECT_EQ(kind.ToInt(), id % 13 - 6);
    }
}

TEST_F(QlOrcRecordsetFetchTest, CloseEmptiesAndGivesBackTheTemporaryTableInsideTheTransaction)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* parcels = Parcels("Pending");
    QlOCIConnection* c = source.GetConnection();
    const std::string tmp = std::string(source.GetSchema().Cstr()) + ".VnID_tmp3";
    // This row goes in before the transaction begins; it is what Close has to delete from the
    // temporary table.
    ASSERT_TRUE(c->ExecUpdate(("insert into " + tmp + " values (5)").c_str(), __FILE__, __LINE__, 1));
    source.GetConnectionInfo().m_bTransacted = 1;
    ASSERT_TRUE(source.BeginTrans());
    // This row tells whether Close committed: if it did, the rollback at the end could not take
    // the row back and the last count would be 1.
    ASSERT_TRUE(c->ExecUpdate("insert into pending(vnid) values (1)", __FILE__, __LINE__, 0));
    // With tables 0 to 3 all marked as taken, the free table can be number 3 only if Close has
    // given that one back.
    for (int n = 0; n <= 3; ++n)
        source.SetTempTableEngrossedFlag(n, 1);
    {
        QlOrcRecordset r(parcels);
        Access::SetOpen(r, true);
        Access::SetTempTable(r, 3);
        const size_t before = Sent().size();
        r.Close();
        EXPECT_EQ(Access::TempTable(r), -1);
        EXPECT_EQ(source.GetFreeTempTableID(), 3);
        const auto sent = Sent();
        // Exactly one statement more than before, the delete, so nothing else was sent along with
        // it.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_NE(sent.back().find("Delete from"), std::string::npos) << sent.back();
        EXPECT_EQ(c->ExecStatCount(("select count(*) from " + tmp).c_str(), __FILE__, __LINE__), 0u);
        // Taken after the counting query above, so that the query is not mistaken for something
        // sent by the second Close.
        const size_t closed = Sent().size();
        r.Close();
        EXPECT_EQ(Sent().size(), closed);
    }
    // the caller's transaction was not committed by emptying the table
    source.Rollback();
    EXPECT_EQ(c->ExecStatCount("select count(*) from pending", __FILE__, __LINE__), 0u);
}

// An empty recordset refuses without regard to the dataset. With records the dataset's answer is
// needed but not enough: action 13 is supported by the dataset and still refused by the recordset.
TEST_F(QlOrcRecordsetFetchTest, IsSupportAsksTheDatasetWithRecordsOnly)
{
    QL_PG_REQUIRE();
    auto* locked = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Locked", 5, 0x40)));
    ASSERT_NE(locked, nullptr);
    QlOrcRecordset r(locked);
    Access::SetOpen(r, true);
    Access::SetCount(r, 0);
    EXPECT_FALSE(r.IsSupport(QlEngAction(7)));
    Access::SetCount(r, 3);
    EXPECT_TRUE(locked->IsSupport(QlEngAction(7)));
    EXPECT_TRUE(r.IsSupport(QlEngAction(7)));
    EXPECT_TRUE(locked->IsSupport(QlEngAction(13)));
    EXPECT_FALSE(r.IsSupport(QlEngAction(13)));
    EXPECT_FALSE(r.IsSupport(QlEngAction(4)));
    // The recordset was marked open by hand and holds no statement, so the mark is taken off
    // before it is destroyed.
    Access::SetOpen(r, false);
}
