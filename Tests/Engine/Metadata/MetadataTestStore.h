// MetadataTest::StoreMetadata: a metadata store for the tests, kept in
// attribute datasets of the destination data source (a temporary workspace
// opened by OpenDesDatabase through the manager): the elements of vector
// and raster datasets, templates, the mapping of element names, and the
// registers of the datasets with metadata.
//
// Elements take the workspace's record ids as their ids. String matches
// are made here, never in filter texts. Tests may shuffle what
// QueryMetadataWithFilter answers, tamper with it, or make a register
// query fail.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlMetadata.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace MetadataTest {

using namespace Qel;

// Holds metadata elements, templates, name mappings and dataset registers as rows of attribute
// tables, and answers the storage calls that QlMetadata makes. OpenStore has to succeed first,
// since it names and creates the tables that Table looks up later. Reads go through ForEach,
// inserts through Add and deletions through DeleteFiltered, each of which opens a recordset and
// releases it again. The base's m_nVector picks the vector or raster tables for the current
// dataset, while the register sub-queries go by m_nQueryMode instead.
class StoreMetadata : public QlMetadata {
public:
    // ---- For the tests ------------------------------------------------------
    // The store in a new temporary workspace: OpenDesDatabase, then the
    // store's datasets.
    bool OpenStore()
    {
        QlDsConnection connection;
        connection.m_nEngineType = QlEngineTypes::Wdb;
        // Has to come before the tables, because MakeTable creates them in the destination data
        // source without checking that there is one.
        if (!OpenDesDatabase(connection))
            return false;
        // The loops below, KindTable and RegisterOfMode read these members, so they are set before
        // the first table is made. The template table has no member and is named by its literal
        // wherever it is used.
        m_strMappingTable = "MetaMapping";
        m_strVectorTable = "MetaVector";
        m_strRasterTable = "MetaRaster";
        m_strVectorRegTable = "MetaVectorReg";
        m_strRasterRegTable = "MetaRasterReg";
        // Both kinds get the same columns, so that AddMetadataDesc and Elements can serve either
        // table.
        for (const QlString& table : {m_strVectorTable, m_strRasterTable}) {
            QlDatasetVector* elements = MakeTable(table);
            if (!elements)
                return false;
            // ElemParent, ElemChild, ElemPrev and ElemNext hold record ids of other rows in the
            // same table, with 0 for none. The element's own id has no column here; it is the
            // record's VnID.
            for (const char* field : {"ElemRID", "ElemTile", "ElemLevel", "ElemParent", "ElemChild", "ElemPrev",
                                      "ElemNext"})
                if (!elements->CreateField(field, QlFieldInfo::Int32, 4, 0))
                    return false;
            // Values go into a memo field, so they are not held to the 255 of the name.
            if (!elements->CreateField("ElemName", QlFieldInfo::Text, 255, 0) ||
                !elements->CreateField("ElemValue", QlFieldInfo::Memo, 0, 0))
                return false;
        }
        // A register has one row for each dataset and tile whose metadata was stored, written by
        // UpdateRegister.
        for (const QlString& table : {m_strVectorRegTable, m_strRasterRegTable}) {
            QlDatasetVector* reg = MakeTable(table);
            if (!reg || !reg->CreateField("RegName", QlFieldInfo::Text, 255, 0) ||
                !reg->CreateField("RegRID", QlFieldInfo::Int32, 4, 0) ||
                !reg->CreateField("RegTile", QlFieldInfo::Int32, 4, 0))
                return false;
            // A copy of the dataset's bounds as they were when it was registered. Bounds queries
            // read these columns and not the dataset, so a later change of its bounds does not
            // show in them.
            for (const char* field : {"RegLeft", "RegTop", "RegRight", "RegBottom"})
                if (!reg->CreateField(field, QlFieldInfo::Double, 8, 0))
                    return false;
        }
        QlDatasetVector* mapping = MakeTable(m_strMappingTable);
        QlDatasetVector* templates = MakeTable("MetaTemplate");
        // The first field that cannot be created ends the chain and makes the answer false.
        return mapping && templates && mapping->CreateField("MapElem", QlFieldInfo::Text, 255, 0) &&
               mapping->CreateField("MapField", QlFieldInfo::Text, 80, 0) &&
               templates->CreateField("TplName", QlFieldInfo::Text, 255, 0) &&
               templates->CreateField("TplText", QlFieldInfo::Memo, 0, 0);
    }

    // The answers of QueryMetadataWithFilter come in a shuffled order.
    void SetShuffle(unsigned seed) { m_nShuffle = seed; }
    // Called on the answers of QueryMetadataWithFilter before they go out.
    void SetTamper(std::function<void(QlMetaElements&)> tamper) { m_tamper = std::move(tamper); }
    // The register sub-query of that mode (1 or 2) fails.
    void SetFailingMode(int mode) { m_nFailingMode = mode; }
    // Grows by one with each FillMapping run, which lets a test see that several exports share one
    // filled cache.
    int FillMappingCalls() const { return m_nFillMapping; }
    // The filter exactly as it was passed in. It is recorded before it is parsed, so it can be
    // read after a refused query too.
    std::string LastFilter() const { return m_strLastFilter; }
    // Every element stored for a dataset id of the kind (vector or raster),
    // in the order stored.
    QlMetaElements Stored(int datasetID, bool vector) { return Elements(vector, datasetID, -1); }
    // Element rows only. Register, template and mapping rows are not counted, so 0 does not mean
    // that the whole store is empty.
    int StoredCount() { return Count(m_strVectorTable) + Count(m_strRasterTable); }
    // The base's kind flag: nonzero makes KindTable choose the vector table, 0 the raster table.
    int Vector() const { return m_nVector; }
    // The cache from element name to field name. AddMapping and DeleteMapping empty it, and it
    // stays empty until FillMapping runs again.
    const QlDict<QlString, QlString>& Mapping() const { return m_mapping; }
    using QlMetadata::DatasetType2String;
    using QlMetadata::PixelFormat2String;

    // ---- QlMetadata ---------------------------------------------------------
    bool SetDatasource(QlDataSource* dataSource) override
    {
        // Null is stored as well, so after a false answer the earlier source is gone too.
        m_pSrcDataSource = dataSource;
        return dataSource != nullptr;
    }

    bool GetDatasetNames(QlDatasetTierNames& names) override
    {
        names.RemoveAll();
        // Vector datasets come first, then rasters, each in the order registered. A dataset has
        // one entry per registered tile.
        for (const QlString& table : {m_strVectorRegTable, m_strRasterRegTable})
            ForEach(table, "", [&](QlRecordset& rs) {
                QL_DATASET_TIER_NAME name;
                name.m_strDatasetName = Text(rs, "RegName");
                name.m_nTileID = Int(rs, "RegTile");
                names.Add(name);
            });
        return true;
    }

    bool AddTemplateFile(QlString file, QlString& name, QlString& text) override
    {
        std::ifstream in(file.Cstr(), std::ios::binary);
        if (!in)
            return false;
        // The bytes are kept as they are, with no charset conversion, so the stored text still
        // agrees with the encoding its prolog names.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string stem = file.Cstr();
        // Without a slash find_last_of answers npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        stem = stem.substr(stem.find_last_of('/') + 1);
        // Cuts at the first dot: "/tmp/x/f0.xml" gives "f0", and "a.b.xml" would give "a".
        stem = stem.substr(0, stem.find('.'));
        name = QlString(stem);
        text = QlString(bytes);
        return Add("MetaTemplate", {{"TplName", QlVariant(name)}, {"TplText", QlVariant(text)}}) > 0;
    }

    bool GetTemplateNames(QlArray<QlString>& names) override
    {
        names.RemoveAll();
        ForEach("MetaTemplate", "", [&](QlRecordset& rs) { names.Add(Text(rs, "TplName")); });
        return true;
    }

    // Compares the names here and walks all rows, so the last one stored wins if a name occurs
    // twice. An unknown name gives an empty text, the same answer as for an empty template.
    QlString GetTemplateByName(QlString name) override
    {
        QlString text;
        ForEach("MetaTemplate", "", [&](QlRecordset& rs) {
            if (Text(rs, "TplName") == name)
                text = Text(rs, "TplText");
        });
        return text;
    }

    // Removes all templates of that name; false if there was none.
    bool DeleteTemplateByName(QlString name) override { return DeleteWhere("MetaTemplate", "TplName", name) > 0; }

    bool AddMapping(MappingField field, QlString name) override
    {
        // The table stores the field's name and not its number. An empty name means that the field
        // is not a known one, and nothing is changed then.
        const QlString fieldName = GetMappingFieldName(field);
        if (fieldName.IsEmpty() || name.IsEmpty())
            return false;
        // Removing the earlier row first keeps one mapping per element name, so adding a name
        // again replaces its field.
        DeleteWhere(m_strMappingTable, "MapElem", name);
        // The cache no longer matches the table from here on.
        m_mapping.RemoveAll();
        return Add(m_strMappingTable, {{"MapElem", QlVariant(name)}, {"MapField", QlVariant(fieldName)}}) > 0;
    }

    // Reads the table and not the cache, so it is right even before FillMapping has run. The
    // answer is the field's number, or -1 if the name is not mapped.
    int GetMapping(QlString name) override
    {
        int field = -1;
        ForEach(m_strMappingTable, "", [&](QlRecordset& rs) {
            if (Text(rs, "MapElem") == name)
                field = GetMappingFieldCaption(Text(rs, "MapField"));
        });
        return field;
    }

    bool GetAllMapping(QlArray<QlString>& names, QlArray<int>& fields) override
    {
        // Both arrays are emptied and then filled in step, so names[i] and fields[i] belong to the
        // same mapping.
        names.RemoveAll();
        fields.RemoveAll();
        ForEach(m_strMappingTable, "", [&](QlRecordset& rs) {
            names.Add(Text(rs, "MapElem"));
            fields.Add(GetMappingFieldCaption(Text(rs, "MapField")));
        });
        return true;
    }

    bool DeleteMapping(QlString name) override
    {
        // Emptied even if no such mapping turns out to exist; that costs no more than another
        // FillMapping.
        m_mapping.RemoveAll();
        return DeleteWhere(m_strMappingTable, "MapElem", name) > 0;
    }

    bool DeleteMetadata(QlString dataset, int tile) override
    {
        // Comes first because the filters and the choice of tables below depend on the current
        // dataset's id and kind.
        if (!InitDataset(dataset, tile))
            return false;
        QlString filter;
        filter.Format("ElemRID=%d and ElemTile=%d", m_nCurDatasetID, tile);
        // Both tables are looked up before anything is deleted, so a missing one leaves the rows
        // of the other in place.
        QlDatasetVector* elements = Table(KindTable());
        QlDatasetVector* reg = Table(m_nVector ? m_strVectorRegTable : m_strRasterRegTable);
        if (!elements || !reg)
            return false;
        QlString regFilter;
        regFilter.Format("RegRID=%d and RegTile=%d", m_nCurDatasetID, tile);
        // The register row goes only after the elements are gone. Selecting no rows counts as
        // success, so deleting metadata that was never stored answers true.
        return DeleteFiltered(*elements, filter) && DeleteFiltered(*reg, regFilter);
    }

    bool QueryMetadataWithFilter(QlString filter, QlMetaElements& elements) override
    {
        m_strLastFilter = filter.Cstr();
        int id = 0;
        int tile = 0;
        // The filter names columns this store does not have, so its two numbers are read out and
        // the query is made anew by Elements. " VnRID = 7 and VNTILEID = 2 order by VnOID" gives
        // id 7 and tile 2. sscanf counts numbers only, so the text after the second one is not
        // checked.
        if (std::sscanf(filter.Cstr(), " VnRID = %d and VNTILEID = %d order by VnOID", &id, &tile) != 2)
            return false;
        elements = Elements(m_nVector != 0, id, tile);
        // Seed 0 means no shuffling. The generator is made anew for each call, so one seed gives
        // the same order for the same number of elements.
        if (m_nShuffle) {
            std::mt19937 random(m_nShuffle);
            std::shuffle(elements.begin(), elements.end(), random);
        }
        // Runs after the shuffle, so a tamper that picks elements by index means document
        // positions only while shuffling is off.
        if (m_tamper)
            m_tamper(elements);
        return true;
    }

protected:
    // Looks at the dataset id without the tile, so metadata on one tile counts for the whole
    // dataset. Only the current kind's table is searched, as vector and raster ids may coincide.
    bool IsMetadataExist(int datasetID) override
    {
        QlString filter;
        filter.Format("ElemRID=%d", datasetID);
        int n = 0;
        ForEach(KindTable(), filter, [&](QlRecordset&) { ++n; });
        return n > 0;
    }

    bool AddMetadataDesc(int datasetID, int tile, QL_META_ELEMENT& element) override
    {
        // Child and next start as 0, because the elements they would name are not stored yet; they
        // are filled in when those elements arrive.
        const int id = Add(KindTable(), {{"ElemRID", QlVariant(datasetID)},
                                         {"ElemTile", QlVariant(tile)},
                                         {"ElemLevel", QlVariant(element.m_nLevel)},
                                         {"ElemParent", QlVariant(element.m_nParent)},
                                         {"ElemChild", QlVariant(0)},
                                         {"ElemPrev", QlVariant(element.m_nPrevious)},
                                         {"ElemNext", QlVariant(0)},
                                         {"ElemName", QlVariant(element.m_strName)},
                                         {"ElemValue", QlVariant(element.m_strValue)}});
        if (id <= 0)
            return false;
        // Hands the new id back through the reference, so that later elements can name this one as
        // their parent or previous.
        element.m_nID = id;
        QlDatasetVector* table = Table(KindTable());
        QlString filter;
        // An element passed with m_nChild 0 and a parent becomes the parent's ElemChild; with any
        // other m_nChild the parent's row is left alone. Storing id 5 with parent 4 sets ElemChild
        // of row 4 to 5.
        if (element.m_nChild == 0 && element.m_nParent != 0) {
            filter.Format("VnID=%d", element.m_nParent);
            if (!table->UpdateField("ElemChild", QlVariant(id), filter))
                return false;
        }
        // Completes the chain backwards: storing id 5 with previous 4 sets ElemNext of row 4 to 5.
        if (element.m_nPrevious != 0) {
            filter.Format("VnID=%d", element.m_nPrevious);
            if (!table->UpdateField("ElemNext", QlVariant(id), filter))
                return false;
        }
        return true;
    }

private:
    void FillMapping(unsigned char) override
    {
        ++m_nFillMapping;
        // Emptied first, so that names whose rows were deleted do not linger in the cache.
        m_mapping.RemoveAll();
        ForEach(m_strMappingTable, "",
                [&](QlRecordset& rs) { m_mapping.SetAt(Text(rs, "MapElem"), Text(rs, "MapField")); });
    }

    // Adds a row without looking for an earlier one. The current dataset, its id and its tile must
    // be set, as name and bounds are read from the dataset here.
    void UpdateRegister() override
    {
        const QlString table = m_nVector ? m_strVectorRegTable : m_strRasterRegTable;
        const QlRect2D& b = m_pCurDataset->GetBounds();
        Add(table, {{"RegName", QlVariant(m_pCurDataset->GetName())},
                    {"RegRID", QlVariant(m_nCurDatasetID)},
                    {"RegTile", QlVariant(m_nCurTileID)},
                    {"RegLeft", QlVariant(b.left)},
                    {"RegTop", QlVariant(b.top)},
                    {"RegRight", QlVariant(b.right)},
                    {"RegBottom", QlVariant(b.bottom)}});
    }

    bool QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& names) override
    {
        // The failing mode starts as 0, so queries in modes 1 and 2 go through until a test sets
        // it.
        if (m_nQueryMode == m_nFailingMode)
            return false;
        return ForEach(RegisterOfMode(), "", [&](QlRecordset& rs) {
            const double l = Value(rs, "RegLeft").ToDouble(), t = Value(rs, "RegTop").ToDouble();
            const double r = Value(rs, "RegRight").ToDouble(), b = Value(rs, "RegBottom").ToDouble();
            // Top is the larger y value, and rectangles that only touch count as meeting. For a
            // row of 100, 230, 140, 200 (left, top, right, bottom) and a query of 120, 210, 121,
            // 209, the tests 100 <= 121, 140 >= 120, 200 <= 210 and 230 >= 209 all hold.
            if (l <= bounds.right && r >= bounds.left && b <= bounds.top && t >= bounds.bottom)
                names.Add(Hit(rs));
        });
    }

    // flag set: every field must hold its value; else one is enough.
    bool QueryDTsWithFilterSub(QlArray<QlString> fields, QlArray<QlString> values, QlDatasetTierNames& names,
                               unsigned char flag) override
    {
        // The arrays are read in pairs by index, so unequal lengths are refused.
        if (m_nQueryMode == m_nFailingMode || fields.GetSize() != values.GetSize())
            return false;
        // The kind follows the query mode and not m_nVector, which belongs to the current dataset
        // and may be of the other kind.
        const bool vector = m_nQueryMode == QueryVector;
        std::vector<std::pair<int, QL_DATASET_TIER_NAME>> registered;
        // The register rows are copied out first, so its recordset is released before the element
        // queries below begin.
        ForEach(RegisterOfMode(), "", [&](QlRecordset& rs) { registered.push_back({Int(rs, "RegRID"), Hit(rs)}); });
        for (const auto& reg : registered) {
            const QlMetaElements elements = Elements(vector, reg.first, reg.second.m_nTileID);
            int holds = 0;
            for (int i = 0; i < fields.GetSize(); ++i)
                for (const QL_META_ELEMENT& e : elements)
                    if (e.m_strName == fields[i] && e.m_strValue == values[i]) {
                        // Counts the field once and stops looking, so an element name that occurs
                        // twice with the value cannot make up for another field.
                        ++holds;
                        break;
                    }
            // With two fields of which one holds, holds is 1: a hit without the flag, none with
            // it. For empty arrays the flag makes every registered dataset a hit, since 0 equals
            // 0.
            if (flag ? holds == fields.GetSize() : holds > 0)
                names.Add(reg.second);
        }
        return true;
    }

    // ---- The store's datasets -----------------------------------------------
    QlDatasetVector* MakeTable(const QlString& name)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Tabular;
        return GetDesDataSource()->CreateDatasetVector(info);
    }

    QlDatasetVector* Table(const QlString& name) const
    {
        // Looked up by name each time and not cached, so copies of this object cannot keep stale
        // pointers. Null without a store or for a name that is no vector dataset.
        return GetDesDataSource() ? dynamic_cast<QlDatasetVector*>(GetDesDataSource()->GetDataset(name)) : nullptr;
    }

    QlString KindTable() const { return m_nVector ? m_strVectorTable : m_strRasterTable; }
    QlString RegisterOfMode() const { return m_nQueryMode == QueryVector ? m_strVectorRegTable : m_strRasterRegTable; }

    static QlVariant Value(QlRecordset& rs, const char* field)
    {
        QlVariant v;
        rs.GetFieldValue(QlString(field), v);
        return v;
    }
    static QlString Text(QlRecordset& rs, const char* field) { return Value(rs, field).ToString(); }
    static int Int(QlRecordset& rs, const char* field) { return Value(rs, field).ToInt(); }
    static QL_DATASET_TIER_NAME Hit(QlRecordset& rs)
    {
        QL_DATASET_TIER_NAME hit;
        hit.m_strDatasetName = Text(rs, "RegName");
        hit.m_nTileID = Int(rs, "RegTile");
        return hit;
    }

    // Runs visit on every record the filter selects, in id order.
    bool ForEach(const QlString& table, const QlString& filter, const std::function<void(QlRecordset&)>& visit)
    {
        QlDatasetVector* dataset = Table(table);
        if (!dataset)
            return false;
        QlQueryDef q;
        q.m_strFilter = filter;
        // The order matters to callers: Elements relies on it for document order, and
        // GetTemplateByName for which row comes last.
        q.m_strSort = "VnID";
        q.m_nOptions = QlQueryDef::Attribute;
        QlRecordset* rs = dataset->Query(q);
        if (!rs)
            return false;
        // The loop moves the cursor itself, so visit may read the record but must not move or
        // close the recordset.
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            visit(*rs);
        dataset->ReleaseRecordset(rs);
        // True for an empty selection as well; false means a missing table or a refused query.
        return true;
    }

    // A new record with these values; its id, or -1.
    int Add(const QlString& table, const std::vector<std::pair<const char*, QlVariant>>& values)
    {
        QlDatasetVector* dataset = Table(table);
        if (!dataset)
            return -1;
        QlQueryDef q;
        // Selects nothing, as the recordset serves only to add a record.
        q.m_strFilter = "1<0";
        QlRecordset* rs = dataset->Query(q);
        if (!rs)
            return -1;
        int id = rs->AddNew(nullptr, 0);
        // One refused field is enough to make the answer -1.
        for (const auto& v : values)
            if (!rs->SetFieldValue(QlString(v.first), v.second))
                id = -1;
        const int updated = rs->Update();
        dataset->ReleaseRecordset(rs);
        // The id counts only if Update confirms the one that AddNew announced.
        return id > 0 && updated == id ? id : -1;
    }

    int Count(const QlString& table)
    {
        int n = 0;
        ForEach(table, "", [&](QlRecordset&) { ++n; });
        return n;
    }

    int DeleteWhere(const QlString& table, const char* field, const QlString& value)
    {
        // The ids are gathered first and deleted after the walk, so no row disappears under the
        // open cursor.
        std::vector<int> ids;
        ForEach(table, "", [&](QlRecordset& rs) {
            if (Text(rs, field) == value)
                ids.push_back(rs.GetID());
        });
        // May be null for a missing table, but then ForEach found no ids and the loop that
        // dereferences it does not run.
        QlDatasetVector* dataset = Table(table);
        for (int id : ids) {
            QlString filter;
            filter.Format("VnID=%d", id);
            DeleteFiltered(*dataset, filter);
        }
        return int(ids.size());
    }

    static bool DeleteFiltered(QlDatasetVector& dataset, const QlString& filter)
    {
        QlQueryDef q;
        q.m_strFilter = filter;
        q.m_nOptions = QlQueryDef::Attribute;
        QlRecordset* rs = dataset.Query(q);
        if (!rs)
            return false;
        // An empty selection is a success and skips DeleteAll.
        const bool ok = rs->IsEOF() || rs->DeleteAll();
        dataset.ReleaseRecordset(rs);
        return ok;
    }

    // The elements of a dataset id (and tile, unless -1) of the kind, in
    // the order stored.
    QlMetaElements Elements(bool vector, int datasetID, int tile)
    {
        QlString filter;
        // A negative tile leaves out the tile condition, which is how Stored gets the elements of
        // all tiles.
        if (tile < 0)
            filter.Format("ElemRID=%d", datasetID);
        else
            filter.Format("ElemRID=%d and ElemTile=%d", datasetID, tile);
        QlMetaElements elements;
        ForEach(vector ? m_strVectorTable : m_strRasterTable, filter, [&](QlRecordset& rs) {
            QL_META_ELEMENT e;
            e.m_nID = rs.GetID();
            e.m_nLevel = Int(rs, "ElemLevel");
            e.m_nParent = Int(rs, "ElemParent");
            e.m_nChild = Int(rs, "ElemChild");
            e.m_nPrevious = Int(rs, "ElemPrev");
            e.m_nNext = Int(rs, "ElemNext");
            e.m_strName = Text(rs, "ElemName");
            e.m_strValue = Text(rs, "ElemValue");
            elements.Add(e);
        });
        return elements;
    }

    unsigned m_nShuffle = 0;
    std::function<void(QlMetaElements&)> m_tamper;
    int m_nFailingMode = 0;
    int m_nFillMapping = 0;
    std::string m_strLastFilter;
};

}  // namespace MetadataTest
