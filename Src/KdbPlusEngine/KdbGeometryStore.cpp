/*
 * Builds, reads, measures and marks geometry records in a logical file. A bare record is the raw
 * data block alone; a headed one is a head, optional bounds, a style block for CAD geometries
 * other than compounds, and a body that may be coded, zipped, both or neither. Build lets Prepare
 * fill the recordset's work buffer and then copies that buffer into the record, so nothing may
 * touch the buffer in between. Read first has ReadLayout hold the announced lengths against the
 * file, then takes the parts in stored order, since bounds and style must be in the geometry
 * before its body is loaded.
 */
#include "KdbGeometryStore.h"

#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "Base/QlCompress.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "CompoundFile/QlFileLogical.h"
#include "Engine/QlDatasetVector.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "KdbBytes.h"
#include "KdbGeometryBlock.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {
namespace KdbGeometryStore {

namespace {

const int kMsgBadRecord = 39180;
const int kMsgBadZip = 39181;
const int kMsgBadStyle = 39182;
const int kMsgBadPosition = 39183;
const int kMsgUnknownType = 39184;

// Four doubles of 8 bytes each.
const unsigned int kBoundsSize = 32;
const unsigned int kMinZipBlock = 64;

// The writer and the readers all decide by this test whether a style block precedes the body, so
// changing it moves the place where the body of stored records is looked for.
bool HasStyleBlock(const Form& form, uint32_t geometryType)
{
    return form.type == QlDataset::CAD && geometryType != uint32_t(QlGeometry::GeoCompound);
}

unsigned int BytesLeft(const QlFileLogical& file)
{
    // A position at or beyond the end gives 0; the plain unsigned difference would wrap to a huge
    // count.
    const unsigned int at = file.GetPosition();
    return file.GetLength() > at ? file.GetLength() - at : 0;
}

bool ReadExactly(QlFileLogical& file, void* out, unsigned int n)
{
    // Zero bytes succeed without a read, so out may then be null.
    if (n == 0)
        return true;
    if (BytesLeft(file) < n || file.Read(out, n) != n) {
        QL_LOG(LogError, kMsgBadRecord);
        return false;
    }
    return true;
}

bool ReadU32(QlFileLogical& file, uint32_t& value)
{
    // value changes only when all four bytes were read.
    unsigned char word[4];
    if (!ReadExactly(file, word, 4))
        return false;
    value = KdbBytes::GetU32(word);
    return true;
}

void Append(Bytes& out, const void* data, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + n);
}

void AppendU32(Bytes& out, uint32_t v)
{
    unsigned char b[4];
    KdbBytes::PutU32(b, v);
    Append(out, b, 4);
}

// The order left, top, right, bottom is the one ReadRect takes the doubles back in.
void AppendRect(Bytes& out, const QlRect2D& r)
{
    unsigned char b[kBoundsSize];
    KdbBytes::PutF64(b, r.left);
    KdbBytes::PutF64(b + 8, r.top);
    KdbBytes::PutF64(b + 16, r.right);
    KdbBytes::PutF64(b + 24, r.bottom);
    Append(out, b, sizeof b);
}

bool ReadRect(QlFileLogical& file, QlRect2D& r)
{
    unsigned char b[kBoundsSize];
    if (!ReadExactly(file, b, sizeof b))
        return false;
    r = QlRect2D(KdbBytes::GetF64(b), KdbBytes::GetF64(b + 8), KdbBytes::GetF64(b + 16), KdbBytes::GetF64(b + 24));
    return true;
}

// Reads a style block into geometry; a length of 0 leaves it without one.
// Lengths other than those of the three style forms are refused.
bool ReadStyleBlock(QlFileLogical& file, QlGeometry& geometry)
{
    uint32_t n = 0;
    if (!ReadU32(file, n))
        return false;
    // A reused geometry may still carry the style of an earlier record, so the absent style has to
    // be set explicitly.
    if (n == 0) {
        geometry.SetStyle(nullptr);
        return true;
    }
    if (n != 12 && n != 16 && n != 32) {
        QL_LOG(LogError, kMsgBadStyle);
        return false;
    }
    // Room for the longest accepted form; the length test above keeps the read inside it.
    unsigned char fields[32];
    if (!ReadExactly(file, fields, n))
        return false;
    QlMemoryStream stream;
    QlStyle style;
    if (!stream.Open(QlStreamLoad, n, fields))
        return false;
    // The style is loaded for the geometry's dimension, so the geometry must already have the
    // record's type. Failure shows in the stream's status.
    style.Load(stream, geometry.GetDimension());
    if (stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, kMsgBadStyle);
        return false;
    }
    geometry.SetStyle(&style);
    return true;
}

// A geometry of type in geometry: the caller's when it has that type (and
// fresh is not asked for), else a new one from the factory, the caller's
// being deleted. False when the factory makes none.
bool AssureType(QlGeometry*& geometry, QlGeometry::Type type, bool fresh)
{
    if (geometry && geometry->GetType() == type && !fresh)
        return true;
    // The replacement is made before the old object goes, so a type the factory refuses leaves the
    // caller's geometry as it was.
    QlGeometry* made = QlGeoFactory::CreateGeometry(type);
    if (!made)
        return false;
    delete geometry;
    geometry = made;
    return true;
}

// Point is mapped by name; the other bare dataset types are taken over by number, so PointZ, 101,
// becomes geometry type 101.
QlGeometry::Type BareType(const Form& form)
{
    return form.type == QlDataset::Point ? QlGeometry::GeoPoint : QlGeometry::Type(int32_t(form.type));
}

// Moves to a record position: false, logged, below 16 or beyond the file.
bool SeekRecord(QlFileLogical& file, int position)
{
    // A position equal to the file's length is refused too, since no byte of a record could follow
    // it.
    if (position < 16 || unsigned(position) >= file.GetLength()) {
        QL_LOG(LogError, kMsgBadPosition);
        return false;
    }
    file.Seek(position, 0);
    return true;
}

// The bare record at the file's position into geometry; used: its length. A
// point takes 16 bytes; another type's block length is known only to its
// reader, which is offered a window that doubles until the block fits or
// the file ends.
bool ReadBare(QlFileLogical& file, QlGeometry& geometry, unsigned int& used)
{
    // Kept because each attempt below reads again from the record's first byte.
    const unsigned int start = file.GetPosition();
    const unsigned int left = BytesLeft(file);
    if (geometry.GetType() == QlGeometry::GeoPoint) {
        unsigned char bytes[16];
        used = sizeof bytes;
        if (!ReadExactly(file, bytes, sizeof bytes))
            return false;
        // The two doubles as the point's own loader takes them.
        // The factory's own point class is told by its type alone.
        auto* point = typeid(geometry) == typeid(QlGeoPoint) ? static_cast<QlGeoPoint*>(&geometry)
                                                             : dynamic_cast<QlGeoPoint*>(&geometry);
        if (point) {
            point->SetPoint(QlPoint2D(KdbBytes::GetF64(bytes), KdbBytes::GetF64(bytes + 8)));
            return true;
        }
        // A point that is not a QlGeoPoint gets the same 16 bytes through the general block
        // loader.
        return KdbGeometryBlock::Load(geometry, bytes, sizeof bytes, QlDataCodec::encRaw, false);
    }
    Bytes window;
    // The test against half of left stops the doubling from passing the end or overflowing. With
    // 1000 bytes left the windows are 256, 512 and, as 512 is more than 500, then 1000; with 300
    // left they are 256 and 300.
    for (unsigned int n = left < 256 ? left : 256;; n = n > left / 2 ? left : 2 * n) {
        window.resize(n);
        // The previous attempt left the file behind its window.
        file.Seek(int(start), 0);
        if (!ReadExactly(file, window.data(), n))
            return false;
        // A refusal may only mean that the window cut the block short, so it is not logged until
        // the window holds everything left in the file.
        if (KdbGeometryBlock::Load(geometry, window.data(), n, QlDataCodec::encRaw, false, &used)) {
            // The window usually reaches into what follows; the file is put at the end of this
            // record's block.
            file.Seek(int(start + used), 0);
            return true;
        }
        if (n == left) {
            QL_LOG(LogError, kMsgBadRecord);
            return false;
        }
    }
}

// The head at the file's position and the length of its whole record; the
// file is left behind the head. False, logged, when any part the head
// announces lies beyond the file.
bool ReadLayout(QlFileLogical& file, const Form& form, KdbRecordHead& head, unsigned int& length)
{
    const unsigned int start = file.GetPosition();
    unsigned char image[KdbRecordHead::Size];
    if (!ReadExactly(file, image, sizeof image))
        return false;
    head.Load(image);
    // Summed in 64 bits, so that adding the announced sizes cannot wrap round and pass the length
    // test below.
    unsigned long long total = KdbRecordHead::Size;
    if (head.flags & KdbRecordHead::BoundsFlag)
        total += kBoundsSize;
    if (HasStyleBlock(form, head.kind)) {
        uint32_t n = 0;
        // The parts before the style must fit before the file is moved behind them to fetch the
        // style's length.
        if (total > file.GetLength() - start) {
            QL_LOG(LogError, kMsgBadRecord);
            return false;
        }
        file.Seek(int(start + total), 0);
        if (!ReadU32(file, n))
            return false;
        // The same lengths as in ReadStyleBlock; a form accepted in one place must be accepted in
        // the other.
        if (n != 0 && n != 12 && n != 16 && n != 32) {
            QL_LOG(LogError, kMsgBadStyle);
            return false;
        }
        total += 4 + n;
    }
    // The body is held to its limit and the whole record to the bytes from its start to the file's
    // end. A record that ends exactly at the end of the file passes.
    if (head.size > MaxBodySize || total + head.size > file.GetLength() - start) {
        QL_LOG(LogError, kMsgBadRecord);
        return false;
    }
    // The sum was just found to be no more than an unsigned file length, so the narrowing loses
    // nothing.
    length = unsigned(total + head.size);
    // Back to the first part behind the head, where ReadBounds and Read go on with the bounds.
    file.Seek(int(start + KdbRecordHead::Size), 0);
    return true;
}

// The body of a headed record, the file standing on it.
bool ReadBody(QlFileLogical& file, const Form& form, QlKdbPlusRecordset& work, const KdbRecordHead& head,
              QlGeometry& geometry)
{
    // The flag picks both the codec and the file-database form of the block. The codec itself
    // comes from the dataset's form, so a coded record has to be read with the form it was written
    // in.
    const bool coded = (head.flags & KdbRecordHead::CodedFlag) != 0;
    const QlDataCodec::CodecType codec = coded ? form.codec : QlDataCodec::encRaw;
    if (head.flags & KdbRecordHead::ZippedFlag) {
        uint32_t unpacked = 0;
        // A zipped body starts with its unpacked size in 4 bytes, which head.size includes.
        if (head.size < 4) {
            QL_LOG(LogError, kMsgBadZip);
            return false;
        }
        if (!ReadU32(file, unpacked))
            return false;
        const uint32_t packed = head.size - 4;
        // Checked before the allocation: 100 packed bytes may announce at most 103200 unpacked
        // ones. The product is taken in 64 bits so that it cannot overflow.
        if (unpacked == 0 || unpacked > MaxBodySize || unpacked > static_cast<unsigned long long>(packed) * MaxZipRatio) {
            QL_LOG(LogError, kMsgBadZip);
            return false;
        }
        if (!work.GrowWorkBuffer(packed) || !ReadExactly(file, work.GetWorkBuffer(), packed))
            return false;
        // The work buffer holds the packed input, so the output needs memory of its own. Running
        // out of memory is a refusal here, not an exception.
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[unpacked]);
        if (!block)
            return false;
        // Room on the way in, bytes unpacked on the way out; a block that unpacks to another size
        // than announced is refused.
        unsigned int got = unpacked;
        if (!QlCompress::UnZip(block.get(), got, work.GetWorkBuffer(), packed) || got != unpacked) {
            QL_LOG(LogError, kMsgBadZip);
            return false;
        }
        return KdbGeometryBlock::Load(geometry, block.get(), unpacked, codec, coded);
    }
    // Nothing to load: Read has asked for a fresh geometry in this case, and it stays empty.
    if (head.size == 0)
        return true;
    return work.GrowWorkBuffer(head.size) && ReadExactly(file, work.GetWorkBuffer(), head.size) &&
           KdbGeometryBlock::Load(geometry, work.GetWorkBuffer(), head.size, codec, coded);
}

}  // namespace

// ---- Form -------------------------------------------------------------------------

Form Form::Of(QlDatasetVector& dataset)
{
    Form form;
    form.type = dataset.GetType();
    form.codec = dataset.GetCodecType();
    form.zip = dataset.HasFlag(2) != 0;
    form.charset = dataset.GetCharset();
    return form;
}

bool Form::IsBare() const
{
    return type == QlDataset::Point || type == QlDataset::PointZ || type == QlDataset::PointGL;
}

bool Form::IsHeaded() const
{
    // Tabular and TIN2 are neither bare nor headed, so Read and RecordLength refuse them.
    return !IsBare() && type != QlDataset::Tabular && type != QlDataset::TIN2;
}

bool Form::Codes() const
{
    return codec == QlDataCodec::encWord || codec == QlDataCodec::encDWord;
}

// ---- Writing ------------------------------------------------------------------------

bool AppendStyleBlock(Bytes& out, const QlGeometry& geometry)
{
    const QlStyle* style = geometry.GetStyle();
    // The length 0 is what ReadStyleBlock turns back into a geometry without a style.
    if (!style) {
        AppendU32(out, 0);
        return true;
    }
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 64))
        return false;
    style->Save(stream, geometry.GetDimension());
    if (stream.GetStatus() != QlStreamOK)
        return false;
    Append(out, stream.GetData(), size_t(stream.GetPosition()));
    return true;
}


// Leaves a coded or zipped body in the work buffer and tells its size. Size 0 means that the raw
// block serves as well, or that no block could be saved; Build then saves the raw block itself and
// meets the same refusal.
Body Prepare(const Form& form, QlKdbPlusRecordset& work, const QlGeometry& geometry)
{
    Body body;
    const QlGeometry::Type type = geometry.GetType();
    Bytes block;
    // Only lines and regions are coded. When the coded save is refused, the raw form is tried
    // next.
    if (form.Codes() && (type == QlGeometry::GeoLine || type == QlGeometry::GeoRegion))
        body.coded = KdbGeometryBlock::Save(geometry, form.codec, true, block);
    if (!body.coded && !KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block))
        return body;
    body.unpacked = int(block.size());
    if (form.zip && block.size() >= kMinZipBlock) {
        // Packing may enlarge a block, so the buffer gets a tenth and 12 bytes more: 1000 bytes
        // are given 1112.
        const auto room = static_cast<unsigned int>(body.unpacked * 1.1 + 12);
        if (!work.GrowWorkBuffer(room)) {
            body.size = -1;
            return body;
        }
        std::memset(work.GetWorkBuffer(), 0, room);
        unsigned int packed = room;
        // The zipped form is kept only when it saves more than a fifth: a block of 1000 bytes
        // packed to 799 is kept, one packed to 800 is not.
        if (QlCompress::Zip(work.GetWorkBuffer(), packed, block.data(), unsigned(block.size()), 8) &&
            packed < 0.8 * body.unpacked) {
            body.zipped = true;
            body.size = int(packed);
            return body;
        }
    }
    // Neither zipped nor coded: size stays 0 and Build stores the raw block.
    if (!body.coded)
        return body;
    if (!work.GrowWorkBuffer(unsigned(block.size()))) {
        body.size = -1;
        return body;
    }
    // Coded but not worth zipping. A zip attempt may have overwritten the work buffer, but block
    // still holds the coded bytes.
    std::memcpy(work.GetWorkBuffer(), block.data(), block.size());
    body.size = int(block.size());
    return body;
}

bool Build(const Form& form, QlKdbPlusRecordset& work, const QlGeometry& geometry, bool compress, Bytes& record)
{
    // Cleared whatever the outcome; after a refusal the contents are not a usable record.
    record.clear();
    // A bare record names no type: only the dataset's own reads back.
    if (form.IsBare())
        return geometry.GetType() == BareType(form) &&
               KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, record);
    KdbRecordHead head;
    if (!head.SetGeometry(geometry))
        return false;
    Body body;
    if (compress)
        body = Prepare(form, work, geometry);
    Bytes block;
    // Sizes 0 and -1 both go to the raw block below. The coded and zipped marks in body are then
    // ignored, so the head's flags match the bytes stored.
    if (body.size > 0) {
        // A zipped block is marked coded only when it is: the reader loads
        // what it unpacks as the flag says.
        if (body.coded)
            head.flags |= KdbRecordHead::CodedFlag;
        if (body.zipped)
            head.flags |= KdbRecordHead::ZippedFlag;
        // The 4 bytes are the unpacked size in front: a body packed to 700 bytes gives 704, from
        // which ReadBody takes the 4 off again.
        head.size = uint32_t(body.size) + (body.zipped ? 4 : 0);
    } else if (!KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block)) {
        return false;
    }
    unsigned char image[KdbRecordHead::Size];
    // The head is turned into bytes only now, when its flags and body size are final.
    head.Save(image);
    Append(record, image, sizeof image);
    // Bounds, style, body: the order in which ReadLayout adds up the parts and Read takes them.
    if (head.flags & KdbRecordHead::BoundsFlag)
        AppendRect(record, geometry.GetBounds());
    if (HasStyleBlock(form, head.kind) && !AppendStyleBlock(record, geometry))
        return false;
    if (body.size > 0) {
        if (body.zipped)
            AppendU32(record, uint32_t(body.unpacked));
        Append(record, work.GetWorkBuffer(), size_t(body.size));
    } else {
        Append(record, block.data(), block.size());
    }
    return true;
}

// ---- Reading ------------------------------------------------------------------------

bool Read(QlFileLogical& file, const Form& form, QlKdbPlusRecordset& work, int position, QlGeometry*& geometry)
{
    // On failure the geometry may already have been replaced or partly filled; the caller goes on
    // owning whatever the pointer then holds.
    if (!form.IsBare() && !form.IsHeaded())
        return false;
    if (!SeekRecord(file, position))
        return false;
    if (form.IsBare()) {
        unsigned int used = 0;
        if (!AssureType(geometry, BareType(form), false) || !ReadBare(file, *geometry, used))
            return false;
    } else {
        KdbRecordHead head;
        // Read has no use for the length; ReadLayout is called for the head and for its checks.
        unsigned int length = 0;
        if (!ReadLayout(file, form, head, length))
            return false;
        // A coded body is quantised against the stored bounds: without them
        // it cannot be decoded.
        if ((head.flags & KdbRecordHead::CodedFlag) && !(head.flags & KdbRecordHead::BoundsFlag)) {
            QL_LOG(LogError, kMsgBadRecord);
            return false;
        }
        // A body of size 0 gives an empty geometry, never the caller's old one.
        if (!AssureType(geometry, QlGeometry::Type(int32_t(head.kind)), head.size == 0)) {
            QL_LOG(LogError, kMsgUnknownType);
            return false;
        }
        if (head.flags & KdbRecordHead::BoundsFlag) {
            QlRect2D bounds;
            if (!ReadRect(file, bounds))
                return false;
            // Coded bodies are quantised against these bounds.
            geometry->SetBounds(bounds);
        }
        if (HasStyleBlock(form, head.kind) && !ReadStyleBlock(file, *geometry))
            return false;
        if (!ReadBody(file, form, work, head, *geometry))
            return false;
    }
    // The charset belongs to the dataset and is not taken from the record, so it is handed over
    // after loading.
    if (form.type == QlDataset::Text || form.type == QlDataset::CAD)
        geometry->SetTextCharset(form.charset);
    return true;
}

bool ReadBounds(QlFileLogical& file, const Form& form, QlKdbPlusRecordset& work, int position, QlRect2D& bounds)
{
    if (form.IsHeaded()) {
        if (!SeekRecord(file, position))
            return false;
        KdbRecordHead head;
        unsigned int length = 0;
        if (!ReadLayout(file, form, head, length))
            return false;
        // ReadLayout left the file behind the head, which is where stored bounds begin.
        if (head.flags & KdbRecordHead::BoundsFlag)
            return ReadRect(file, bounds);
    }
    // Starting from null, Read makes an object of the record's type.
    QlGeometry* geometry = nullptr;
    const bool ok = Read(file, form, work, position, geometry);
    if (ok)
        bounds = geometry->GetBounds();
    // Also needed after a failure, since Read may have made the geometry before it refused the
    // record.
    delete geometry;
    return ok;
}

bool RecordLength(QlFileLogical& file, const Form& form, int position, unsigned int& length, KdbRecordHead& head)
{
    if (!SeekRecord(file, position))
        return false;
    if (form.IsHeaded())
        return ReadLayout(file, form, head, length);
    if (!form.IsBare())
        return false;
    QlGeometry* old = nullptr;
    // A bare record does not state its length, so it is loaded into a throwaway geometry and the
    // bytes used are the answer. head is left untouched.
    const bool ok = AssureType(old, BareType(form), true) && ReadBare(file, *old, length);
    delete old;
    return ok;
}

// Only the flag changes; the record keeps its place and length. Read does not look at the flag, so
// a dead record still loads and callers have to tell it apart themselves.
bool MarkDead(QlFileLogical& file, const Form& form, int position, bool dead)
{
    KdbRecordHead head;
    unsigned int length = 0;
    if (!form.IsHeaded() || !RecordLength(file, form, position, length, head))
        return false;
    if (dead)
        head.flags |= KdbRecordHead::DeadFlag;
    else
        head.flags &= ~uint32_t(KdbRecordHead::DeadFlag);
    unsigned char image[KdbRecordHead::Size];
    head.Save(image);
    // RecordLength has moved the file on, so it goes back to overwrite the head in place.
    file.Seek(position, 0);
    file.Write(image, sizeof image);
    return true;
}

}  // namespace KdbGeometryStore
}  // namespace Qel
