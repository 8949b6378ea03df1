/*
 * Finds, reads and writes the small side file that gives a raster image its rectangle and unit.
 * ApplyToDataset drives an import: it gets a format object from Create, lets Locate fix the path,
 * passes in the raster's size, then calls ReadGeoRef and scales the result for the dataset. The
 * size has to be set before reading, because the world and XML readers multiply it by the pixel
 * size to find the right and bottom edges. Readers fill their output arguments only on success, so
 * a refused file leaves the caller's rectangle and unit as they were.
 */
#include "QlFileImageGeoRef.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <memory>
#include <string>
#include <utility>

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRaster.h"

namespace Qel {

namespace {

const int kMsgCannotOpen = 29522;  // the side file does not open
const int kMsgEmptyRect = 29371;   // the side file gives no non-empty rectangle
const int kMsgNotFound = 29738;    // the side file is not found

// Length codes count ten-thousandths of a metre, so a foot is 3048 and a kilometre 10000000. The
// degree code is not on that scale.
const long long kUnitMetre = 10000;
const long long kUnitDegree = 1001745329;

struct GeoRefUnitName {
    long long code;
    const char* name;        // read by every format, written by the world and XML files
    const char* headerName;  // written by the text header, also read by it
};

// Both lookups scan this table from the top and stop at the first match, so codes and names must
// stay unique.
const GeoRefUnitName kGeoRefUnits[] = {
    {10, "MILIMETER", "MILIMETER"},     {100, "CENTIMETER", "CENTIMETER"}, {1000, "DECIMETER", "DECIMETER"},
    {kUnitMetre, "METER", "M"},         {10000000, "KILOMETER", "KILOMETER"}, {16090000, "MILE", "MILE"},
    {254, "INCH", "INCH"},              {9144, "YARD", "YARD"},            {3048, "FOOT", "FOOT"},
    {kUnitDegree, "DEGREE", "D"},
};

// A code that is not in the table gives "METER", which GeoRefUnitCodeOf turns back into 10000 for
// every format.
QlString GeoRefUnitNameOf(long long units, bool header)
{
    for (const GeoRefUnitName& u : kGeoRefUnits) {
        if (u.code == units)
            return header ? u.headerName : u.name;
    }
    return "METER";
}

// Blanks around the name and its case are ignored. The short names count only when header is true:
// "d" gives the degree code for a text header, but falls through to the metre code for the other
// formats.
long long GeoRefUnitCodeOf(const QlString& name, bool header)
{
    QlString text = name;
    text.TrimLeft();
    text.TrimRight();
    for (const GeoRefUnitName& u : kGeoRefUnits) {
        if (text.CompareNoCase(u.name) == 0 || (header && text.CompareNoCase(u.headerName) == 0))
            return u.code;
    }
    return kUnitMetre;
}

// Also strips the carriage return that stays on each line of a file with CR LF endings, since the
// files are opened in binary mode. Text made of blanks alone gives an empty string.
std::string GeoRefTrim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The whole text as one number in the C locale; false for anything else.
bool GeoRefNumber(const std::string& text, double& value)
{
    const std::string t = GeoRefTrim(text);
    if (t.empty())
        return false;
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    // The peek rejects trailing characters, so "12.5" passes and "12.5m" does not. The value is
    // assigned only after all checks, which lets callers keep an earlier good number when a later
    // line is malformed.
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool GeoRefOpen(std::ifstream& in, const QlString& path)
{
    in.open(path.Cstr(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return false;
    }
    return true;
}

// The y axis points up, so top must be greater than bottom. An inverted rectangle, one of zero
// width or height, and one with an infinite or NaN edge are all refused.
bool GeoRefNonEmpty(const QlRect2D& rect)
{
    return std::isfinite(rect.left) && std::isfinite(rect.right) && std::isfinite(rect.top) &&
           std::isfinite(rect.bottom) && rect.left < rect.right && rect.bottom < rect.top;
}

}  // namespace

// ---- Base --------------------------------------------------------------------

unsigned char QlFileImageGeoRef::Locate(const QlString& sidePath, const QlString& imagePath)
{
    // Both paths are stored before the search, so they are set even when it fails. The log then
    // names the last path that was tried.
    m_strImagePath = imagePath;
    m_strSidePath = sidePath;
    if (!sidePath.IsEmpty() && QlFile::IsExist(sidePath))
        return 1;
    // Only a bare file name is looked up beside the image; a path that names a folder is taken
    // literally and gets no second try.
    if (!sidePath.IsEmpty() && QlFile::GetDir(sidePath).IsEmpty()) {
        m_strSidePath = QlFile::GetAbsolutePath(QlFile::GetDir(imagePath), sidePath);
        if (QlFile::IsExist(m_strSidePath))
            return 1;
    }
    QL_LOG_NAMED(LogError, kMsgNotFound, m_strSidePath);
    return 0;
}

// Readers and the writer open this path, so the extension of the format replaces whatever
// extension the stored path has.
QlString QlFileImageGeoRef::FormatPath() const
{
    QlString path = m_strSidePath;
    MakeFileName(path);
    return path;
}

// The caller owns the returned object. ApplyToDataset relies on the null result to recognise that
// it has to probe the formats.
QlFileImageGeoRef* QlFileImageGeoRef::Create(int geoRefType)
{
    switch (geoRefType) {
    case GeoRefDom:
    case GeoRefDomAlias: return new QlFileImageGeoRefDom;
    case GeoRefTfw: return new QlFileImageGeoRefTfw;
    case GeoRefVnc: return new QlFileImageGeoRefVnc;
    default: return nullptr;
    }
}

unsigned char QlFileImageGeoRef::ApplyToDataset(QlDatasetRaster* dataset, QlString& geoRefName, int geoRefType,
                                                const QlString& imagePath)
{
    if (!dataset)
        return 0;
    std::unique_ptr<QlFileImageGeoRef> file(Create(geoRefType));
    if (file) {
        if (!file->Locate(geoRefName, imagePath))
            return 0;
    } else {
        // The order decides which file wins when an image has several: ".img", then ".tfw", then
        // ".vnc". Each candidate starts again from the caller's name, and each miss writes its own
        // not-found record even if a later format succeeds.
        for (int type : {GeoRefDom, GeoRefTfw, GeoRefVnc}) {
            std::unique_ptr<QlFileImageGeoRef> candidate(Create(type));
            QlString name = geoRefName;
            candidate->MakeFileName(name);
            if (candidate->Locate(name, imagePath)) {
                // The caller's name changes as soon as a file is located, so it keeps the new
                // extension even if reading that file fails afterwards.
                geoRefName = name;
                file = std::move(candidate);
                break;
            }
        }
        if (!file)
            return 0;
    }
    // Rows come first here, then columns.
    file->SetImageSize(dataset->GetHeight(), dataset->GetWidth());
    QlDataSource* source = dataset->GetDataSource();
    QlRect2D rect;
    long long units = kUnitMetre;
    if (!source || !file->ReadGeoRef(rect, units))
        return 0;
    double g = 1.0;
    const double d = source->GetPrjCoordSys().GetUnit();
    // A unit close to zero would make the division blow up, so the factor then stays 1, as it does
    // for a format without units.
    if (file->HasUnits() && std::fabs(d) >= 1e-10) {
        // A file in kilometres (10000000) and a data source in metres (10000) give 1000, so a left
        // edge of 2 becomes 2000.
        g = static_cast<double>(units) / d;
        if (std::fabs(g) < 1e-10)
            g = 1.0;
    }
    rect.SetRect(rect.left * g, rect.top * g, rect.right * g, rect.bottom * g);
    // A negative factor would turn the edges around; the swaps restore left below right and bottom
    // below top before the dataset gets the rectangle.
    if (rect.right < rect.left)
        std::swap(rect.left, rect.right);
    if (rect.top < rect.bottom)
        std::swap(rect.top, rect.bottom);
    dataset->SetGeoReference(rect);
    return 1;
}

// ---- Text header -------------------------------------------------------------

void QlFileImageGeoRefDom::MakeFileName(QlString& path) const
{
    path = QlFile::ChangeExt(path, ".img");
}

QlString QlFileImageGeoRefDom::GetUnitName(long long units) const
{
    return GeoRefUnitNameOf(units, true);
}

long long QlFileImageGeoRefDom::GetUnitCode(const QlString& name) const
{
    return GeoRefUnitCodeOf(name, true);
}

unsigned char QlFileImageGeoRefDom::WriteGeoRef(double left, double top, double right, double bottom, long long units)
{
    const QlString path = FormatPath();
    // Checked before the file is opened, because the pixel sizes below divide by both counts and
    // opening with "wb" would already have emptied an existing file.
    if (m_nRows <= 0 || m_nColumns <= 0) {
        QL_LOG_NAMED(LogError, kMsgEmptyRect, path);
        return 0;
    }
    FILE* out = std::fopen(path.Cstr(), "wb");
    if (!out) {
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return 0;
    }
    char buffer[8192];
    // The buffer must be set before the first write and must live until fclose, which flushes it;
    // it is therefore a local of the function that also closes the file.
    std::setvbuf(out, buffer, _IOFBF, sizeof(buffer));
    const char* kind = "U";
    switch (m_nImageKind) {
    case 103: kind = "TIFF"; break;
    case 106: kind = "ECW"; break;
    case 121: kind = "BMP"; break;
    case 122: kind = "JEPG"; break;
    default: break;
    }
    const double columns = static_cast<double>(m_nColumns);
    const double rows = static_cast<double>(m_nRows);
    // Formatted in the C locale.
    QlString text;
    // Dr is the pixel width and Dc the pixel height, the same meaning ReadGeoRef gives them. A
    // width of 10 over 5 columns writes Dr as 2.000000.
    text.Format("DataMark: CNSDTF_IMG\nVersion: 1.0\nUnit: %s\nType: %s\nSaveWay: RGB\nBand: 1\n"
                "Alpha: 0.0\nRow: %lld\nCol: %lld\nXr: %f\nYc: %f\nDr: %f\nDc: %f\n"
                "StoreLocation: %s\nWest: %f\nEast: %f\nSouth: %f\nNorth: %f\nWidth: %lld\nHeight: %lld\n",
                GetUnitName(units).Cstr(), kind, m_nRows, m_nColumns, left, top, (right - left) / columns,
                (top - bottom) / rows, m_strImagePath.Cstr(), left, right, bottom, top, m_nColumns, m_nRows);
    const size_t size = static_cast<size_t>(text.GetLength());
    const bool written = std::fwrite(text.Cstr(), 1, size, out) == size;
    // The close runs even after a short write, so the handle is released either way. Its result
    // counts because buffered text may reach the disk only now.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return 0;
    }
    return 1;
}

unsigned char QlFileImageGeoRefDom::ReadGeoRef(QlRect2D& rect, long long& units)
{
    const QlString path = FormatPath();
    std::ifstream in;
    if (!GeoRefOpen(in, path))
        return 0;
    // West, East, South, North, Xr, Yc, Dr, Dc, Row, Col.
    static const char* const kKeys[] = {"West:", "East:", "South:", "North:", "Xr:",
                                        "Yc:",   "Dr:",   "Dc:",    "Row:",   "Col:"};
    const int kTerms = 10;
    double values[kTerms] = {};
    bool found[kTerms] = {};
    // Without a "Unit:" line the caller's unit is handed back unchanged.
    long long unitsRead = units;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = GeoRefTrim(line);
        if (text.compare(0, 5, "Unit:") == 0) {
            unitsRead = GetUnitCode(text.substr(5).c_str());
            continue;
        }
        for (int k = 0; k < kTerms; ++k) {
            const size_t n = std::char_traits<char>::length(kKeys[k]);
            if (text.compare(0, n, kKeys[k]) == 0) {
                double v = 0.0;
                // When a key occurs twice, the last readable number wins; an unreadable one does
                // not erase an earlier value.
                if (GeoRefNumber(text.substr(n), v)) {
                    values[k] = v;
                    found[k] = true;
                }
                break;
            }
        }
    }
    // A single edge line commits the file to the edge form. If one of the other three is missing
    // the file is refused, even when the pixel terms are complete.
    const bool anyEdge = found[0] || found[1] || found[2] || found[3];
    QlRect2D r;
    bool complete = found[8];
    if (anyEdge) {
        complete = complete && found[0] && found[1] && found[2] && found[3];
        r.SetRect(values[0], values[3], values[1], values[2]);
    } else {
        for (int k = 4; k < kTerms; ++k)
            complete = complete && found[k];
        // Fractions of the counts are cut off. Xr 100, Yc 200, Dr 2, Dc 2, Row 10 and Col 5 give
        // left 100, top 200, right 110 and bottom 180. The counts come from the file here, not
        // from SetImageSize.
        const double rows = std::trunc(values[8]);
        const double columns = std::trunc(values[9]);
        r.SetRect(values[4], values[5], values[4] + columns * values[6], values[5] - rows * values[7]);
    }
    if (!complete || !GeoRefNonEmpty(r)) {
        QL_LOG_NAMED(LogError, kMsgEmptyRect, path);
        return 0;
    }
    rect = r;
    units = unitsRead;
    return 1;
}

// ---- World file --------------------------------------------------------------

void QlFileImageGeoRefTfw::MakeFileName(QlString& path) const
{
    path = QlFile::ChangeExt(path, ".tfw");
}

QlString QlFileImageGeoRefTfw::GetUnitName(long long units) const
{
    return GeoRefUnitNameOf(units, false);
}

long long QlFileImageGeoRefTfw::GetUnitCode(const QlString& name) const
{
    return GeoRefUnitCodeOf(name, false);
}

unsigned char QlFileImageGeoRefTfw::ReadGeoRef(QlRect2D& rect, long long& units)
{
    const QlString path = FormatPath();
    std::ifstream in;
    if (!GeoRefOpen(in, path))
        return 0;
    double terms[6] = {};
    int count = 0;
    bool numbers = true;
    std::string line;
    // Reading stops after six filled lines, so anything below them is ignored. A line that is not
    // a number still takes its place in the count, which keeps the later terms in position, but it
    // makes the file fail.
    while (count < 6 && std::getline(in, line)) {
        if (GeoRefTrim(line).empty())
            continue;
        numbers = numbers && GeoRefNumber(line, terms[count]);
        ++count;
    }
    const double a = terms[0];
    // World files usually state a negative pixel height because rows run downwards; the sign is
    // dropped and the height subtracted from the top instead.
    const double e = std::fabs(terms[3]);
    // The file gives the centre of the first pixel, so half a pixel leads to the corner. With
    // pixel size 2, centre (101, 199), 5 columns and 10 rows the rectangle is left 100, top 200,
    // right 110, bottom 180.
    const double left = terms[4] - a * 0.5;
    const double top = terms[5] + e * 0.5;
    const QlRect2D r(left, top, left + static_cast<double>(m_nColumns) * a, top - static_cast<double>(m_nRows) * e);
    if (count < 6 || !numbers || !GeoRefNonEmpty(r)) {
        QL_LOG_NAMED(LogError, kMsgEmptyRect, path);
        return 0;
    }
    rect = r;
    units = kUnitMetre;
    return 1;
}

// ---- XML coordinate file -----------------------------------------------------

void QlFileImageGeoRefVnc::MakeFileName(QlString& path) const
{
    path = QlFile::ChangeExt(path, ".vnc");
}

QlString QlFileImageGeoRefVnc::GetUnitName(long long units) const
{
    return GeoRefUnitNameOf(units, false);
}

long long QlFileImageGeoRefVnc::GetUnitCode(const QlString& name) const
{
    return GeoRefUnitCodeOf(name, false);
}

unsigned char QlFileImageGeoRefVnc::ReadGeoRef(QlRect2D& rect, long long& units)
{
    const QlString path = FormatPath();
    std::ifstream in;
    if (!GeoRefOpen(in, path))
        return 0;
    // Northmost, Westmost, ResolutionX, ResolutionY.
    static const char* const kTags[] = {"<Northmost>", "<Westmost>", "<ResolutionX>", "<ResolutionY>"};
    double values[4] = {};
    bool found[4] = {};
    long long unitsRead = kUnitMetre;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = GeoRefTrim(line);
        if (text.empty() || text[0] != '<')
            continue;
        // The value ends at the next '<' on the same line, so "<Westmost>100</Westmost>" gives
        // "100". An element whose closing tag is on another line is passed over.
        auto valueAfter = [&](const char* tag, std::string& value) {
            const size_t n = std::char_traits<char>::length(tag);
            if (text.compare(0, n, tag) != 0)
                return false;
            const size_t close = text.find('<', n);
            if (close == std::string::npos)
                return false;
            value = text.substr(n, close - n);
            return true;
        };
        std::string value;
        if (valueAfter("<Units>", value)) {
            unitsRead = GetUnitCode(value.c_str());
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (valueAfter(kTags[k], value)) {
                // A repeated element with a bad number keeps the value and the found mark of the
                // earlier one.
                found[k] = GeoRefNumber(value, values[k]) || found[k];
                break;
            }
        }
    }
    // These are outer edges already, so there is no half-pixel shift as in the world file.
    const double top = values[0];
    const double left = values[1];
    const QlRect2D r(left, top, static_cast<double>(m_nColumns) * values[2] + left,
                     top - static_cast<double>(m_nRows) * values[3]);
    if (!(found[0] && found[1] && found[2] && found[3]) || !GeoRefNonEmpty(r)) {
        QL_LOG_NAMED(LogError, kMsgEmptyRect, path);
        return 0;
    }
    rect = r;
    units = unitsRead;
    return 1;
}

}  // namespace Qel
