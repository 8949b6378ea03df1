// What the engine-service tests share: data sources of the providers at
// hand, made open, and the records of a vector dataset as values by name.
#pragma once

#include "Base/QlStringW.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "MemoryDataSource.h"
#include "WdbEngine/WdbTestKit.h"

#include <map>
#include <string>
#include <vector>

namespace ServicesTest {

using namespace Qel;

using WdbTest::DataSourcePtr;

inline DataSourcePtr MakeMemory()
{
    auto* ds = new MemoryEngine::MemoryDataSource;
    ds->Create();
    return DataSourcePtr(ds);
}

// A scratch workspace of the type-30 plug-in in the output folder.
inline DataSourcePtr MakeWorkspace() { return WdbTest::NewWorkspace(); }

inline QlDatasetVector* VectorOf(QlDataSource& ds, const char* name)
{
    return dynamic_cast<QlDatasetVector*>(ds.GetDataset(name));
}

// A new vector dataset, opened.
inline QlDatasetVector* NewDataset(QlDataSource& ds, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVector* dataset = WdbTest::NewDataset(ds, name, type);
    if (dataset && !dataset->Open())
        return nullptr;
    return dataset;
}

// The attribute fields, in order: the "Vn" fields of the system and the
// provider (VnUserID among them) left out.
inline QlFieldInfos Fields(QlDatasetVector& dataset)
{
    QlFieldInfos all, fields;
    dataset.GetFieldInfos(all, 1);
    for (int i = 0; i < all.GetSize(); ++i)
        if (all[i].m_strName.Left(2).CompareNoCase("Vn") != 0)
            fields.Add(all[i]);
    return fields;
}

inline std::vector<std::string> FieldNames(QlDatasetVector& dataset)
{
    std::vector<std::string> names;
    const QlFieldInfos fields = Fields(dataset);
    for (int i = 0; i < fields.GetSize(); ++i)
        names.push_back(fields[i].m_strName.Cstr());
    return names;
}

using Row = std::map<std::string, QlVariant>;

// Every record with the values of the fields named, first to last.
inline std::vector<Row> Rows(QlDatasetVector& dataset, const std::vector<std::string>& names)
{
    std::vector<Row> rows;
    if (!dataset.IsOpen() && !dataset.Open())
        return rows;
    // Attributes only: providers may refuse geometry from a tabular dataset.
    QlQueryDef all;
    if (!dataset.HasGeometry())
        all.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = dataset.Query(all);
    if (!rs)
        return rows;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Row row;
        for (const std::string& name : names) {
            QlVariant value;
            rs->GetFieldValue(QlString(name.c_str()), value);
            row[name] = value;
        }
        rows.push_back(row);
    }
    dataset.ReleaseRecordset(rs);
    return rows;
}

// A text as characters, read in its own charset.
inline std::wstring Wide(const QlString& text)
{
    QlStringW wide;
    wide.FromString(text, static_cast<QlTextCodec::Charset>(text.GetCharset()));
    return wide.StdString();
}

}  // namespace ServicesTest
