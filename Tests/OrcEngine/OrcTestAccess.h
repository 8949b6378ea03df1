// The tests' reach into the Oracle provider's classes: members that the
// provider keeps to itself, set or called directly.
#pragma once

#include "Base/QlVariant.h"
#include "Engine/QlFieldInfo.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <vector>

namespace Qel {

// The setters here change the dataset object in memory and write nothing to the database
// themselves; the other functions hand their arguments on and return the member's own result.
class QlOrcDatasetVectorTestAccess {
public:
    static unsigned char Var2Ptr(QlOrcDatasetVector& dataset, unsigned char* slot, const QlFieldInfo& field,
                                 const QlVariant& value)
    {
        return dataset.Var2Ptr(slot, field, value);
    }
    static void SetCharset(QlOrcDatasetVector& dataset, QlTextCodec::Charset charset)
    {
        dataset.m_nCharset = charset;
    }
    static QlString ReplaceTNameByVName(QlOrcDatasetVector& dataset, const QlString& statement)
    {
        return dataset.ReplaceTNameByVName(statement);
    }
    static void SetMaxGeoSize(QlOrcDatasetVector& dataset, int size) { dataset.m_nMaxGeoSize = size; }
    // Sets the child's pointer only. The parent's list of sub-datasets is not touched; a test that
    // needs both directions calls List on the parent as well.
    static void SetParent(QlOrcDatasetVector& dataset, QlDataset* parent) { dataset.m_pParentDataset = parent; }
    static unsigned char FindQueryGrids(QlOrcDatasetVector& dataset, QlRect2D bounds, QlArray<QlPoint>& cells)
    {
        return dataset.FindQueryGrids(bounds, cells);
    }
    // The data sources opened for linked tables.
    static const QlArray<QlDataSource*>& LinkDatasources(QlOrcDatasetVector& dataset)
    {
        return dataset.m_linkDatasources;
    }
    // A sub-dataset listed (not owned: Unlist before either goes).
    static void List(QlOrcDatasetVector& dataset, QlDatasetVector* sub) { dataset.m_subDatasets.Add(sub); }
    static void Unlist(QlOrcDatasetVector& dataset, QlDatasetVector* sub)
    {
        // Runs from the end because RemoveAt moves later entries down. With the sub at indexes 1
        // and 2, index 2 goes first and index 1 is still checked, so duplicates go too. A sub that
        // is not listed changes nothing, and the sub itself is not deleted.
        for (int i = dataset.m_subDatasets.GetSize() - 1; i >= 0; --i)
            if (dataset.m_subDatasets[i] == sub)
                dataset.m_subDatasets.RemoveAt(i);
    }
};

class QlOrcDataSourceTestAccess {
public:
    static void SetDataVersion(QlOrcDataSource& source, int version) { source.m_nDataVersionID = version; }
    static void SetLoggedUser(QlOrcDataSource& source, int user)
    {
        // The flag and the number are set together: user 3 gives logged in as 3, while 0 or less
        // gives not logged in, with the number stored as passed. No Login runs, so the user needs
        // no row in VnLTUsers for this call.
        source.m_bLogged = user > 0;
        source.m_nLoggedUserID = user;
    }
    // Lets several sources that log on to one schema carry different database user numbers, as
    // LongTransSuite::OpenAs does for a number of 0 or more.
    static void SetOracleUser(QlOrcDataSource& source, int user) { source.m_nOracleUserID = user; }
    static void SetVersion(QlOrcDataSource& source, int version) { source.m_nVersion = version; }
    static QlDataset* CopyDatasetLocal(QlOrcDataSource& target, QlDataset* source, const QlString& name,
                                       QlDataCodec::CodecType codec, unsigned char build)
    {
        // The call is made on the target, the data source that receives the copy; source is the
        // dataset to be copied.
        return target.CopyDatasetLocal(source, name, codec, build);
    }
};

// The setters write one field each and adjust nothing else, so a test that builds a state by hand
// must keep count, position and open flag in agreement itself.
class QlOrcRecordsetTestAccess {
public:
    static void SetOpen(QlOrcRecordset& r, bool open) { r.m_bOpen = open; }
    static void SetCount(QlOrcRecordset& r, int count) { r.m_nRecordCount = count; }
    static int Count(const QlOrcRecordset& r) { return r.m_nRecordCount; }
    static void SetPosition(QlOrcRecordset& r, int position) { r.m_nCurrentPos = position; }
    static int Position(const QlOrcRecordset& r) { return r.m_nCurrentPos; }
    // Changes the mode alone; unlike QlOrcEditRecordsetTestAccess::Begin it reads no record and
    // empties no pending list.
    static void SetEditMode(QlOrcRecordset& r, int mode) { r.m_nEditMode = static_cast<QlRecordset::EditMode>(mode); }
    // The field is 16 bits wide, so number has to lie within -32768 to 32767 for TempTable to give
    // it back.
    static void SetTempTable(QlOrcRecordset& r, int number) { r.m_nTempTableID = static_cast<int16_t>(number); }
    static int TempTable(const QlOrcRecordset& r) { return r.m_nTempTableID; }
    static QlArray<QlString>& Fields(QlOrcRecordset& r) { return r.m_aryFieldNames; }
    static const QlFieldInfos& FieldInfos(const QlOrcRecordset& r) { return r.m_FieldInfos; }
    static const QlFieldInfos& LongFieldInfos(const QlOrcRecordset& r) { return r.m_LongFieldInfos; }
    static int FetchCount(const QlOrcRecordset& r) { return r.m_nFetchCount; }
    static int RowSize(const QlOrcRecordset& r) { return r.m_nRowSize; }
    static int GeoSize(const QlOrcRecordset& r) { return r.m_nGeoSize; }
    // First and Last are record positions, both inclusive, of the rows now in the buffer; Read
    // subtracts First from the current position to get the row within it.
    static int First(const QlOrcRecordset& r) { return r.m_nBufferFirst; }
    static int Last(const QlOrcRecordset& r) { return r.m_nBufferLast; }
    static int Fetched(const QlOrcRecordset& r) { return r.m_nFetchedCount; }
    static const unsigned char* RowBuffer(const QlOrcRecordset& r) { return r.m_pRowBuffer; }
    static const unsigned char* GeoBuffer(const QlOrcRecordset& r) { return r.m_pGeoBuffer; }
    static const QlArray<QlOCIDefine>& Defines(const QlOrcRecordset& r) { return r.m_aryDefines; }
    static QlArray<QlOCIBind>& LinkBinds(QlOrcRecordset& r) { return r.m_aryLinkBinds; }
    static QlArray<QlOCIBind>& Binds(QlOrcRecordset& r) { return r.m_aryBinds; }
    static QlArray<QlRecordset*>& LinkRecordsets(QlOrcRecordset& r) { return r.m_aryLinkRecordsets; }
    static QlQueryDef& QueryDef(QlOrcRecordset& r) { return r.m_queryDef; }
    static unsigned char GetNonRTreeIDs(QlOrcRecordset& r, const QlRect2D& rect, QlArray<int>& ids)
    {
        return r.GetNonRTreeIDs(rect, ids);
    }
    static QlString BuildDynamicSQL(QlOrcRecordset& r, const QlRect2D& rect) { return r.BuildDynamicSQL(rect); }
    static QlString BuildFilterFromDynamic(QlOrcRecordset& r, const QlRect2D& rect)
    {
        return r.BuildFilterFromDynamic(rect);
    }
    static unsigned char RefineVersionTabIDs(QlOrcRecordset& r, const QlRect2D& rect, QlArray<int>& ids)
    {
        return r.RefineVersionTabIDs(rect, ids);
    }
    // Column column of the current record, the buffers brought to it first;
    // false when they cannot be.
    static bool Read(QlOrcRecordset& r, int column, QlVariant& value)
    {
        // RefreshPos has to come first, since it may change which rows are buffered; the bounds
        // are compared only after it succeeds. On false, value is left untouched.
        if (!r.RefreshPos() || r.m_nCurrentPos < r.m_nBufferFirst || r.m_nCurrentPos > r.m_nBufferLast)
            return false;
        // ReadColumn takes a row of the buffer, not a record position: with the buffer starting at
        // 100 and the record at 120, it reads row 20.
        r.ReadColumn(column, r.m_nCurrentPos - r.m_nBufferFirst, value);
        return true;
    }
    // The current record's geometry bytes (false for a null value).
    static bool GeometryBytes(QlOrcRecordset& r, std::vector<unsigned char>& bytes)
    {
        // Cleared before anything can fail, so a false result leaves an empty vector and not the
        // bytes of an earlier record.
        bytes.clear();
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        if (!r.RefreshPos() || !r.GeometryBytes(r.m_nCurrentPos - r.m_nBufferFirst, data, length))
            return false;
        // Copies the bytes, so they stay valid when the recordset later refills its buffer. A
        // length of 0 gives an empty vector with true, which the result tells apart from a null
        // value.
        bytes.assign(data, data + length);
        return true;
    }
};

}  // namespace Qel
