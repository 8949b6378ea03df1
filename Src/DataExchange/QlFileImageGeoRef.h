// QlFileImageGeoRef: the small side files that place a raster image on the
// ground: a text header (".img", also written), a world file (".tfw") and an
// XML coordinate file (".vnc"). The raster import locates the side file of
// an image, reads its rectangle and unit and sets a dataset's georeference.
//
// Every reader answers false with a level-400 record for a file it cannot
// open (29522) and for terms that give no non-empty rectangle (29371);
// Locate logs 29738 for a file it cannot find. Keys and tags are matched at
// the start of a trimmed line and numbers are read in the C locale; a value
// that is not a number counts as missing.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlString.h"
#include "VrDataExchangeApi.h"

namespace Qel {

class QlDatasetRaster;

class VRDATAEXCHANGE_API QlFileImageGeoRef {
public:
    // The georeference file types of the exchange parameters; any other
    // value tries the three formats in turn.
    enum GeoRefType { GeoRefAll = 0, GeoRefDom = 1, GeoRefTfw = 2, GeoRefVnc = 3, GeoRefDomAlias = 4 };

    QlFileImageGeoRef() = default;
    virtual ~QlFileImageGeoRef() = default;
    QlFileImageGeoRef(const QlFileImageGeoRef&) = delete;
    QlFileImageGeoRef& operator=(const QlFileImageGeoRef&) = delete;

    // Replaces the extension of path with the format's own.
    virtual void MakeFileName(QlString& path) const = 0;
    // Writes the side file; only the text header writes, the others refuse.
    virtual unsigned char WriteGeoRef(double left, double top, double right, double bottom, long long units) = 0;
    // The rectangle (map units) and the unit code of the side file.
    virtual unsigned char ReadGeoRef(QlRect2D& rect, long long& units) = 0;
    virtual QlString GetUnitName(long long units) const = 0;
    virtual long long GetUnitCode(const QlString& name) const = 0;
    // Whether the file states its unit; a world file does not, so its
    // rectangle is taken in the data source's unit unscaled.
    virtual bool HasUnits() const { return true; }

    // Finds the side file: sidePath as it is, or, when it has no folder, in
    // the image's folder. False (29738) when neither exists.
    unsigned char Locate(const QlString& sidePath, const QlString& imagePath);
    void SetImageSize(long long rows, long long columns)
    {
        m_nRows = rows;
        m_nColumns = columns;
    }

    const QlString& GetSidePath() const { return m_strSidePath; }
    const QlString& GetImagePath() const { return m_strImagePath; }
    long long GetRows() const { return m_nRows; }
    long long GetColumns() const { return m_nColumns; }
    void SetImageKind(int kind) { m_nImageKind = kind; }
    int GetImageKind() const { return m_nImageKind; }

    // A new side-file object of a georeference type (1 to 4); null for
    // any other.
    static QlFileImageGeoRef* Create(int geoRefType);

    // Places a raster dataset by its side file. The georeference type picks
    // the format (any other value tries the text header, the world file and
    // the XML file in turn, changing the extension of geoRefName, and the
    // one found replaces geoRefName). The rectangle is scaled from the
    // file's unit into the data source's and set as the georeference.
    // False, the dataset unchanged, when no side file is found or read.
    static unsigned char ApplyToDataset(QlDatasetRaster* dataset, QlString& geoRefName, int geoRefType,
                                        const QlString& imagePath);

protected:
    // The side-file path with the format's extension.
    QlString FormatPath() const;

    QlString m_strSidePath;
    QlString m_strImagePath;
    long long m_nRows = 0;
    long long m_nColumns = 0;
    int m_nImageKind = 0;
};

// The text header: lines "Key: value" beginning with "DataMark: CNSDTF_IMG".
// The rectangle comes from the "West:", "East:", "South:" and "North:" lines
// when the file has any of them, otherwise from "Xr:", "Yc:", "Dr:", "Dc:",
// "Row:" and "Col:"; every term of the chosen form and the "Row:" line must
// be there.
class VRDATAEXCHANGE_API QlFileImageGeoRefDom : public QlFileImageGeoRef {
public:
    void MakeFileName(QlString& path) const override;
    // Refuses (29371) an image without rows or columns.
    unsigned char WriteGeoRef(double left, double top, double right, double bottom, long long units) override;
    unsigned char ReadGeoRef(QlRect2D& rect, long long& units) override;
    QlString GetUnitName(long long units) const override;
    long long GetUnitCode(const QlString& name) const override;
};

// The world file: pixel width, two rotation terms (ignored), pixel height
// and the centre of the upper-left pixel, one number per non-empty line.
class VRDATAEXCHANGE_API QlFileImageGeoRefTfw : public QlFileImageGeoRef {
public:
    void MakeFileName(QlString& path) const override;
    unsigned char WriteGeoRef(double, double, double, double, long long) override { return 0; }
    // Units 10000; false (29371) for fewer than six numbers or an empty or
    // inverted rectangle.
    unsigned char ReadGeoRef(QlRect2D& rect, long long& units) override;
    QlString GetUnitName(long long units) const override;
    long long GetUnitCode(const QlString& name) const override;
    bool HasUnits() const override { return false; }
};

// The XML coordinate file: "<Northmost>", "<Westmost>", "<ResolutionX>",
// "<ResolutionY>" and "<Units>" elements, each on one line.
class VRDATAEXCHANGE_API QlFileImageGeoRefVnc : public QlFileImageGeoRef {
public:
    void MakeFileName(QlString& path) const override;
    unsigned char WriteGeoRef(double, double, double, double, long long) override { return 0; }
    // Units 10000 when the file names none.
    unsigned char ReadGeoRef(QlRect2D& rect, long long& units) override;
    QlString GetUnitName(long long units) const override;
    long long GetUnitCode(const QlString& name) const override;
};

}  // namespace Qel
