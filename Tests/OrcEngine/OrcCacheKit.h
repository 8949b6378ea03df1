// The cache-file tests' fixture: a dataset on the kit's server with a
// library dataset of tiles and a cache folder of its own, and helpers that
// add tiles and rows and read the files' bytes.
#pragma once

#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcCacheFile.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <dirent.h>

using namespace Qel;
using Access = QlOrcDatasetVectorTestAccess;
using Bytes = std::vector<unsigned char>;

namespace {


// A path that cannot be opened gives an empty vector and no failure of its own; Marked then
// answers false and the header checks stop at their size assertion.
Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian, put together byte by byte, so neither host byte order nor alignment matters:
// bytes 00 04 00 00 at the offset give 1024. Each byte is widened before its shift, as a promoted
// int could overflow at 24 bits. Reading past the end throws std::out_of_range from at().
uint32_t U32(const Bytes& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The low word comes first, and the high one is widened to 64 bits before the shift by 32. Copying
// the bits with memcpy keeps the exact value, so callers can compare with plain equality.
double F64(const Bytes& b, size_t at)
{
    const uint64_t bits = uint64_t(U32(b, at)) | uint64_t(U32(b, at + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The range is half open: byte `to` is not looked at, and an empty range counts as zero.
bool AllZero(const Bytes& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (b.at(i) != 0)
            return false;
    return true;
}

// A folder that cannot be opened gives an empty list. The names are sorted because readdir
// promises no order.
[[maybe_unused]] std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Two lower-case digits a byte, high half first: 0x5a becomes "5a". AddRow relies on this form for
// its bytea literal.
std::string Hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Bytes Saved(const QlGeometry& g, int codec)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 256);
    EXPECT_TRUE(g.Save(s, static_cast<QlDataCodec::CodecType>(codec), true));
    // The stream's position after saving is the number of bytes written; they are copied out while
    // the stream is still open.
    Bytes out(s.GetData(), s.GetData() + s.GetPosition());
    s.Close();
    return out;
}

// The stored bytes loaded into a geometry of the kind and saved again with
// the codec and no style: what a line or region record holds.
[[maybe_unused]] Bytes Reencoded(QlGeometry& kind, const Bytes& stored, int codec)
{
    Bytes copy = stored;
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(copy.size()), copy.data());
    EXPECT_TRUE(kind.Load(in));
    in.Close();
    return Saved(kind, codec);
}

// A test calls StartCache, then MakeTiled, then fills tiles and rows, and only then builds and
// reads cache files. Both dataset pointers are null before MakeTiled and after Drop, and the
// helpers that name tables or build paths dereference them unchecked.
class OrcCacheSuite : public OrcTestKit::DatasetSuite {
protected:
    // In SetUp: the suite's schema and data source, a fresh cache folder.
    void StartCache(const std::string& name)
    {
        Start(name);
        folder = ::testing::TempDir() + "qlorccacheXXXXXX";
        // mkdtemp replaces the six X's in place, so it needs the writable buffer, and the X's must
        // still be the end of the string. The slash therefore follows afterwards; Base needs it
        // because it joins folder and file name directly.
        ASSERT_NE(mkdtemp(&folder[0]), nullptr);
        folder += "/";
        source.SetCacheFolder(folder.c_str());
    }
    void TearDown() override
    {
        // Undoes the List call of MakeTiled. Either pointer may be null when MakeTiled stopped
        // early or Drop has already unlisted the pair.
        if (dataset && library)
            Access::Unlist(*dataset, library);
        std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << command;
    }

    // A dataset of the type and codec, with a library dataset of tiles and
    // the tile column on its table.
    void MakeTiled(int type, int codec)
    {
        const std::string name = "Roads" + std::to_string(++made);
        QlDatasetVectorInfo info = Info(name.c_str(), type);
        info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
        dataset = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(info));
        ASSERT_NE(dataset, nullptr);
        ASSERT_TRUE(Sql("alter table " + Table() + " add VnLibTileID int default 0"));
        // The library takes its name from the dataset, so the dataset has to be created first.
        const std::string libName = dataset->GetMiniatureDtName().Cstr();
        library = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(libName.c_str(), 5)));
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(Sql("alter table " + LibTable() + " add VnRecordCount int default 0"));
        ASSERT_TRUE(Sql("alter table " + LibTable() + " add VnVersion int default 0"));
        Access::List(*dataset, library);
        // Set directly on the dataset's info object; no index is built here.
        dataset->GetInfo()->m_nIndexType = IndexLibTile;
        // The rows come by SQL: the largest geometry is set here.
        Access::SetMaxGeoSize(*dataset, 4096);
    }
    // The datasets of MakeTiled set aside (kept by the data source); the
    // next MakeTiled makes new ones of new names.
    void Drop()
    {
        if (!dataset)
            return;
        // Unlisting needs both pointers, so they are cleared after it; once null, they keep
        // TearDown from unlisting the pair again.
        Access::Unlist(*dataset, library);
        dataset = library = nullptr;
    }
    std::string Table() { return dataset->GetTableName().Cstr(); }
    std::string LibTable() { return library->GetTableName().Cstr(); }
    void AddTile(int id, const QlRect2D& r, int count, int version)
    {
        char text[256];
        // Seventeen significant digits bring a double back unchanged, which the exact comparisons
        // in ExpectHeader depend on. Tile 3 with kTile, count 2 and version 7 gives "3, 0, 50,
        // 100, 0, 0, 2, 7", in the order of the columns below.
        std::snprintf(text, sizeof text, "%d, %.17g, %.17g, %.17g, %.17g, 0, %d, %d", id, r.left, r.top, r.right,
                      r.bottom, count, version);
        ASSERT_TRUE(Sql("insert into " + LibTable() +
                        " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnRecordCount,VnVersion) values (" + text +
                        ")"));
    }
    void SetVersion(int tile, long long version)
    {
        ASSERT_TRUE(Sql("update " + LibTable() + " set VnVersion = " + std::to_string(version) +
                        " where VnID = " + std::to_string(tile)));
    }
    // A row with bounds and geometry bytes (and a CAD shape type).
    void AddRow(int id, int tile, const QlRect2D& r, const Bytes& geometry, int geoType = -1)
    {
        char text[256];
        std::snprintf(text, sizeof text, "%d, %d, %.17g, %.17g, %.17g, %.17g", id, tile, r.left, r.top, r.right,
                      r.bottom);
        std::string columns = "VnID,VnLibTileID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry";
        // The geometry travels inside the statement as a hex literal: bytes 01 ff become
        // '\x01ff'::bytea.
        std::string values = std::string(text) + ", '\\x" + Hex(geometry) + "'::bytea";
        // A negative type leaves the column out of the statement, so tables without it can be
        // filled too; 0 is written as a value.
        if (geoType >= 0) {
            columns += ",VnGeoType";
            values += ", " + std::to_string(geoType);
        }
        ASSERT_TRUE(Sql("insert into " + Table() + " (" + columns + ") values (" + values + ")"));
    }
    void AddPoint(int id, int tile, double x, double y, double z = 0)
    {
        char text[200];
        const bool three = dataset->GetType() != 1;
        // Type 1 has no VnZ column. Its format has no place for z, and snprintf ignores the
        // surplus argument, so one call serves both forms.
        std::snprintf(text, sizeof text, three ? "%d, %d, %.17g, %.17g, %.17g" : "%d, %d, %.17g, %.17g", id, tile, x,
                      y, z);
        ASSERT_TRUE(Sql("insert into " + Table() + (three ? " (VnID,VnLibTileID,VnX,VnY,VnZ)" : " (VnID,VnLibTileID,VnX,VnY)") +
                        " values (" + text + ")"));
    }
    std::string Base(int tile)
    {
        QlString name;
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
        // gives a value.
        EXPECT_TRUE(QlOrcCacheName::BaseName(source.GetConnectionInfo().m_strServer, dataset->GetSchema(),
                                             dataset->GetTableName(), tile, name));
        return folder + name.Cstr();
    }
    // Builds tile's pair: the cache path.
    std::string Build(int tile)
    {
        // Starts with a text that is no valid result, so a call that leaves the path untouched
        // fails the comparison below.
        QlString path = "held";
        EXPECT_TRUE(dataset->GetCacheFile(path, tile));
        EXPECT_EQ(std::string(path.Cstr()), Base(tile) + ".ktg");
        return path.Cstr();
    }
    // A mark in the padding of the cache file: gone once the file is built
    // again.
    void Mark(const std::string& path)
    {
        // Opening for both reading and writing keeps the contents; output alone would empty the
        // file.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 500 lies in the stretch from 80 to 1023 that ExpectHeader wants zero, so no
        // header field changes, but a marked file would fail that check.
        f.seekp(500);
        f.put('\x5a');
    }
    // Also false for a missing file or one of 500 bytes or fewer, so false alone does not prove a
    // rebuild.
    bool Marked(const std::string& path)
    {
        const Bytes b = ReadAll(path);
        return b.size() > 500 && b[500] == 0x5a;
    }
    void ExpectHeader(const Bytes& b, uint32_t version, uint32_t count, uint32_t codec, uint32_t tile,
                      const QlRect2D& r, double range)
    {
        ASSERT_GE(b.size(), 1024u);
        EXPECT_EQ(U32(b, 0), version);
        EXPECT_EQ(U32(b, 4), count);
        EXPECT_EQ(U32(b, 8), codec);
        EXPECT_EQ(U32(b, 12), static_cast<uint32_t>(dataset->GetID()));
        EXPECT_EQ(U32(b, 16), tile);
        EXPECT_EQ(U32(b, 20), 1024u);
        EXPECT_EQ(F64(b, 24), r.left);
        EXPECT_EQ(F64(b, 32), r.top);
        EXPECT_EQ(F64(b, 40), r.right);
        EXPECT_EQ(F64(b, 48), r.bottom);
        // Width and height of the tile divided by the range, compared exactly: kTile with a range
        // of 1000 gives 0.1 and 0.05. Top is the larger y, hence top minus bottom.
        EXPECT_EQ(F64(b, 56), (r.right - r.left) / range);
        EXPECT_EQ(F64(b, 64), (r.top - r.bottom) / range);
        EXPECT_EQ(U32(b, 72), 0u);
        EXPECT_EQ(U32(b, 76), 0u);
        EXPECT_TRUE(AllZero(b, 80, 1024));
    }
    // Nothing here depends on the tile: the same 512 bytes are expected for each index file, and
    // what follows them is not checked.
    void ExpectIndexHeader(const Bytes& x)
    {
        ASSERT_GE(x.size(), 512u);
        EXPECT_EQ(U32(x, 0), 0u);
        EXPECT_EQ(U32(x, 4), 0u);
        EXPECT_EQ(U32(x, 8), 512u);
        EXPECT_TRUE(AllZero(x, 12, 512));
    }

    // Ends with a slash once StartCache is through; TearDown deletes the whole folder.
    std::string folder;
    int made = 0;
    QlOrcDatasetVector* dataset = nullptr;
    QlOrcDatasetVector* library = nullptr;
};

const QlRect2D kTile(0, 50, 100, 0);  // left, top, right, bottom

QlGeoLine Line(double x0, double y0, double x1, double y1)
{
    QlGeoLine line;
    line.Make(QlPoint2D(x0, y0), QlPoint2D(x1, y1));
    return line;
}

// A right triangle with legs of 10, given without repeating the first point. Triangle(20, 30)
// spans left 20, top 40, right 30, bottom 30, the bounds a matching row would carry.
QlGeoRegion Triangle(double x, double y)
{
    const QlPoint2D points[3] = {QlPoint2D(x, y), QlPoint2D(x + 10, y), QlPoint2D(x, y + 10)};
    QlGeoRegion region;
    region.Make(points, 3);
    return region;
}

}  // namespace
