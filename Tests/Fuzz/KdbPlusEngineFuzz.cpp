// The file database's stored forms from arbitrary bytes. The first byte picks
// the reader, the rest is its input. A reader either refuses the bytes or
// gives a value that writes, reads back and writes again to the same bytes.
#include "Algorithm/QlQTreeManager.h"
#include "Base/QlMemoryStream.h"
#include "KdbPlusEngine/KdbCipher.h"
#include "KdbPlusEngine/KdbFileHeader.h"
#include "KdbPlusEngine/KdbIndexFile.h"
#include "KdbPlusEngine/KdbIndexTree.h"
#include "KdbPlusEngine/KdbRasterInfoRecord.h"
#include "KdbPlusEngine/KdbReader.h"
#include "KdbPlusEngine/KdbRecordHead.h"
#include "KdbPlusEngine/KdbVectorInfoRecord.h"
#include "KdbPlusEngine/QlKdbDataSourceInfo.h"
#include "KdbPlusEngine/QlKdbProjectionInfo.h"
#include "KdbPlusEngine/QlRTree.h"
#include "Project/QlPrjCoordSys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition)
{
    if (!condition)
        abort();
}

template <class Write>
Bytes Written(Write write)
{
    Bytes out;
    KdbWriter writer(out);
    write(writer);
    return out;
}

// A load either fails and leaves no tree, or gives a tree that queries,
// stores and reloads to the same form.
void RTree(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> body(data, data + size);
    body.push_back(0);
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(size), body.data());
    QlRTree tree;
    if (!tree.Load(in)) {
        Check(tree.IsEmpty());
        return;
    }
    QlArray<int> inside, partial;
    const QlRTreeBranch* root = tree.GetFirstTree() ? tree.GetFirstTree() : tree.GetSecondTree();
    QlRect2D window = root->GetBounds();
    if (window.IsValid())
        window.Deflate(window.Width() / 4, window.Height() / 4);
    Check(tree.Query(window, inside, partial) == inside.GetSize() + partial.GetSize());
    tree.Remove(inside.GetSize() ? inside[0] : 0, window);

    // Stored and reloaded twice: both forms are the same.
    std::vector<unsigned char> forms[2];
    const QlRTree* from = &tree;
    QlRTree back[2];
    for (int round = 0; round < 2; ++round) {
        QlMemoryStream out;
        Check(from->Store(out));
        forms[round].assign(out.GetData(), out.GetData() + out.GetLength());
        forms[round].push_back(0);
        QlMemoryStream again;
        again.Open(QlStreamLoad, static_cast<unsigned int>(forms[round].size() - 1), forms[round].data());
        Check(back[round].Load(again));
        from = &back[round];
    }
    Check(forms[0] == forms[1]);
}

// "KdbInfo"/"Info" as the data source reads it.
void SourceInfo(const uint8_t* data, size_t size)
{
    KdbReader in(data, static_cast<unsigned int>(size));
    KdbRecordHead head;
    QlKdbDataSourceInfo info;
    if (!in.Skip(KdbFileHeader::Size) || !head.Read(in) || !info.Read(in, head.size))
        return;
    Check(info.GetImageSize() == head.size);
    Check(info.GetDescription().GetLength() <= static_cast<int>(head.size));
    const Bytes once = Written([&](KdbWriter& w) { info.Write(w); });
    KdbReader again(once.data(), static_cast<unsigned int>(once.size()));
    QlKdbDataSourceInfo back;
    Check(head.Read(again) && back.Read(again, head.size));
    Check(Written([&](KdbWriter& w) { back.Write(w); }) == once);
    back.SetDescription(info.GetDescription());
    Check(back.GetDescription() == info.GetDescription());
}

Bytes Image(const QlKdbProjectionInfo& info)
{
    return Written([&](KdbWriter& w) { info.Write(w); });
}

// "KdbInfo"/"Projection": a record that builds a coordinate system writes
// one that builds it again and writes the same.
void Projection(const uint8_t* data, size_t size)
{
    KdbReader in(data, static_cast<unsigned int>(size));
    QlKdbProjectionInfo info;
    if (!info.Read(in))
        return;
    QlPrjCoordSys cs;
    if (!info.ToPrjCoordSys(cs))
        return;
    QlKdbProjectionInfo first, second;
    first.FromPrjCoordSys(cs);
    QlPrjCoordSys again;
    Check(first.ToPrjCoordSys(again));
    second.FromPrjCoordSys(again);
    Check(Image(first) == Image(second));
}

// A dataset's "Info": a password of up to 7 bytes, then the file, which is
// deciphered with it before it is read.
void VectorInfo(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const size_t n = data[0] % 8 < size ? data[0] % 8 : size - 1;
    const QlString password(reinterpret_cast<const char*>(data + 1), static_cast<int>(n));
    Bytes file(data + 1 + n, data + size);
    KdbCipher::Apply(file.data(), static_cast<unsigned int>(file.size()), password);
    KdbReader in(file.data(), static_cast<unsigned int>(file.size()));
    KdbVectorInfoRecord record;
    if (!record.ReadInfo(in))
        return;
    int next = 0;
    record.TakeNextId(next);
    Bytes saved(KdbVectorInfoRecord::InfoSize);
    record.SaveInfo(saved.data());
    // The record as it was read; header and head are the ones written.
    const size_t at = KdbFileHeader::Size + KdbRecordHead::Size;
    Check(std::memcmp(saved.data() + at, file.data() + at, KdbVectorInfoRecord::Size) == 0);
    Bytes enciphered = saved;
    KdbCipher::Apply(enciphered.data(), static_cast<unsigned int>(enciphered.size()), password);
    KdbCipher::Apply(enciphered.data(), static_cast<unsigned int>(enciphered.size()), password);
    Check(enciphered == saved);
}

void RasterInfo(const uint8_t* data, size_t size)
{
    KdbReader in(data, static_cast<unsigned int>(size));
    KdbRasterInfoRecord record;
    if (!record.Read(in))
        return;
    const Bytes once = Written([&](KdbWriter& w) { record.Write(w); });
    Check(std::memcmp(once.data() + KdbRecordHead::Size, data + KdbRecordHead::Size, KdbRasterInfoRecord::Size) == 0);
    const int type = KdbRasterInfoRecord::TypeOfKind(record.rasterKind, -1);
    Check(type == -1 || KdbRasterInfoRecord::KindOfType(type, -1) == record.rasterKind);
    record.SetSizes(record.pixelFormat, record.width, record.height, record.rowBytes, record.blockSize);
}

// A file header and a record head, then the image the head announces.
void Heads(const uint8_t* data, size_t size)
{
    KdbReader in(data, static_cast<unsigned int>(size));
    KdbFileHeader header;
    KdbRecordHead head;
    if (!header.Read(in) || !head.Read(in))
        return;
    const Bytes once = Written([&](KdbWriter& w) {
        header.Write(w);
        head.Write(w);
    });
    Check(std::memcmp(once.data(), data, once.size()) == 0);
    Check(head.ImageFits(in) == (head.size <= size - once.size()));
}

// A dataset's "IndexTree": refused with both trees empty, or loaded into
// trees that save and load again to the same bytes.
void IndexTree(const uint8_t* data, size_t size)
{
    QlRTree rtree;
    QlQTreeManager qtree;
    if (!KdbIndexTree::Load(data, static_cast<unsigned int>(size), rtree, qtree)) {
        Check(rtree.IsEmpty() && qtree.GetKeyNum() <= 0);
        return;
    }
    std::vector<unsigned char> forms[2];
    Check(KdbIndexTree::Save(rtree, qtree, forms[0]));
    QlRTree r2;
    QlQTreeManager q2;
    Check(KdbIndexTree::Load(forms[0].data(), static_cast<unsigned int>(forms[0].size()), r2, q2));
    Check(KdbIndexTree::Save(r2, q2, forms[1]));
    Check(forms[0] == forms[1]);
}

// A dataset's "Index": a count is taken only when its entries are there.
void Index(const uint8_t* data, size_t size)
{
    int count = -1;
    if (!KdbIndexFile::ReadCount(data, static_cast<unsigned int>(size), count))
        return;
    Check(count >= 0 && KdbFileHeader::Size + 8ull * unsigned(count) <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    void (*const readers[])(const uint8_t*, size_t) = {RTree,      SourceInfo, Projection, VectorInfo,
                                                          RasterInfo, Heads,      IndexTree,  Index};
    readers[data[0] % (sizeof readers / sizeof readers[0])](data + 1, size - 1);
    return 0;
}
