// QlExchangeFile: the base of the exchangers, which move one file into
// datasets of a data source or one dataset out to a file. The exchange entry
// fills its members, runs it and deletes it through its virtual destructor.
//
// The base operations do nothing and answer false; the vector exchanger
// overrides all three, the raster exchanger ImportFile and ExportFile.
#pragma once

#include "Base/QlDict.h"
#include "Base/QlString.h"
#include "Engine/QlDataset.h"
#include "FileParser/QlExchangeFileType.h"
#include "Geometry/QlDataCodec.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class QlDataSource;

class VRDATAEXCHANGE_API QlExchangeFile {
public:
    // A dataset an import may create: its name and the codec it is created with.
    struct QlImportDatasetInfo {
        QlString m_strName;
        QlDataCodec::CodecType m_nCodecType = QlDataCodec::encRaw;
    };

    // File type 0, progress shown, coordinate systems ignored, attributes
    // copied, destination units 1000, version 0, everything else empty.
    QlExchangeFile();
    virtual ~QlExchangeFile();
    QlExchangeFile(const QlExchangeFile&) = delete;
    QlExchangeFile& operator=(const QlExchangeFile&) = delete;

    virtual unsigned char ImportFile(QlDataSource* dataSource, const QlString& path);
    virtual unsigned char ImportFileAsCAD(QlDataSource* dataSource, const QlString& path);
    virtual unsigned char ExportFile(QlDataSource* dataSource, const QlString& path);

    // Whether a file type is one of the vector types (1, 2, 3, 6, 7, 8, 11,
    // 12, 16, 21, 22, 23, 31, 51, 52, 61, 62); every other value is a raster
    // type.
    static unsigned char IsVectorFileType(int fileType);

    void SetFileType(int fileType) { m_nFileType = fileType; }
    int GetFileType() const { return m_nFileType; }
    void SetFilePathName(const QlString& path) { m_strFilePathName = path; }
    const QlString& GetFilePathName() const { return m_strFilePathName; }
    void SetShowProgress(unsigned char show) { m_bShowProgress = show; }
    unsigned char IsShowProgress() const { return m_bShowProgress; }
    void SetTempPath(const QlString& path) { m_strTempPath = path; }
    const QlString& GetTempPath() const { return m_strTempPath; }
    void SetIsIgnoreCoordSys(unsigned char ignore) { m_bIgnoreCoordSys = ignore; }
    unsigned char IsIgnoreCoordSys() const { return m_bIgnoreCoordSys; }
    void SetIsIgnoreAttribute(unsigned char ignore) { m_bIgnoreAttribute = ignore; }
    unsigned char IsIgnoreAttribute() const { return m_bIgnoreAttribute; }
    // Sets the dataset an import creates for a dataset type, replacing the
    // name and codec of an earlier one.
    void SetImportDatasetInfo(QlDataset::DatasetType type, const QlString& name, QlDataCodec::CodecType codec);
    // False, info unchanged, for a type without one.
    unsigned char GetImportDatasetInfo(QlDataset::DatasetType type, QlImportDatasetInfo& info) const;
    int GetImportDatasetInfoCount() const { return m_ImportDatasetInfos.GetCount(); }
    void SetDatasetName(const QlString& name) { m_strDatasetName = name; }
    const QlString& GetDatasetName() const { return m_strDatasetName; }
    void SetDesUnits(int units) { m_nDesUnits = units; }
    int GetDesUnits() const { return m_nDesUnits; }
    void SetVersion(int version) { m_nVersion = version; }
    int GetVersion() const { return m_nVersion; }

protected:
    int m_nFileType;
    QlString m_strFilePathName;
    unsigned char m_bShowProgress;
    QlString m_strTempPath;
    unsigned char m_bIgnoreCoordSys;
    unsigned char m_bIgnoreAttribute;
    QlDict<QlDataset::DatasetType, QlImportDatasetInfo> m_ImportDatasetInfos;
    QlString m_strDatasetName;
    int m_nDesUnits;
    int m_nVersion;
};

}  // namespace Qel
