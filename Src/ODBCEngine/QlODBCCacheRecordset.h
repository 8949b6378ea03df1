// QlODBCCacheRecordset: the cached form of the ODBC read cursor, offered to
// applications and providers. It holds no cache yet: it keeps no dataset,
// answers every move and read with a fixed refusal, and reports neither an
// empty recordset nor either end, so a loop "while (!IsEOF()) MoveNext();"
// over it never ends; test a move's answer instead. Nothing in the system
// makes one.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "ODBCEngine/QlODBCRecordset.h"

namespace Qel {

class VRODBCENGINE_API QlODBCCacheRecordset : public QlODBCRecordset {
public:
    QlODBCCacheRecordset();
    // The dataset is not kept.
    explicit QlODBCCacheRecordset(QlODBCDatasetVector* dataset);
    QlODBCCacheRecordset(const QlODBCCacheRecordset& other);
    QlODBCCacheRecordset& operator=(const QlODBCCacheRecordset& other);
    ~QlODBCCacheRecordset() override;

    unsigned char IsEmpty() override { return false; }
    unsigned char IsBOF() override { return false; }
    unsigned char IsEOF() override { return false; }
    // Releases nothing (the destructor does).
    void Close() override {}
    unsigned char GetFieldValue(int, QlVariant&) override { return false; }
    unsigned char GetFieldValue(const QlString&, QlVariant&) override { return false; }
    unsigned char Move(int) override { return false; }
    unsigned char MoveFirst() override { return false; }
    unsigned char MoveLast() override { return false; }
    unsigned char MoveNext() override { return false; }
    unsigned char MovePrev() override { return false; }
    unsigned char MoveTo(int) override { return false; }
    int GetID() override { return 0; }
    unsigned char GetGeometry(QlGeometry*&) override { return false; }
    unsigned char SeekID(int) override { return false; }
    void FlushCurrentRecord() override {}
    // Without a dataset every statement work is refused.
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override { return false; }
    unsigned char ComputeBounds(QlRect2D&, double&, double&) override { return false; }
    virtual unsigned char GetWordRectBounds(QlRectUInt&) { return false; }

    bool Open(QlArray<QlString>&) { return false; }
    bool FetchData(const QlString&) { return false; }
    bool RefreshCurrentIdxItem() { return false; }

protected:
    bool CreateWithGeneral(const QlQueryDef&) override { return false; }
    bool CreateWithIDs(int*, int, QlString&) override { return false; }
    bool CreateWithBounds(const QlRect2D&, int, int) override { return false; }

private:
    QlRect2D m_mapBounds;
};

}  // namespace Qel
