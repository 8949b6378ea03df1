// Every call into libjpeg of the parser library is in this file.
#include "QlFileRasterJPG.h"

#include <cstdio>
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "Base/QlFile.h"
#include "Geometry/QlImgScanline.h"
#include "Graphics/QlImage.h"
#include "QlRasterStreamRead.h"

namespace Qel {

namespace {

// Decodes and encodes JPEG through libjpeg row by row, with the library's state held in a Codec.
// The helpers that run libjpeg's steps call setjmp first, so an error inside the library comes
// back as false and the calling method destroys the library object. OpenForRead only reads the
// header; BeginRead rewinds and starts a new decompressor, from which ReadScanLine takes rows
// strictly in order. OutputDirect runs the writing steps for a whole image and also checks that
// the file closes without error.
const long kJpgCodecMaxMemory = 1L << 30;

// mgr must stay the first member: libjpeg knows only the address of mgr, and JpgCodecErrorExit
// casts that address back to the whole struct to reach jump.
struct JpgCodecError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return. The jump lands in the helper that is running,
// which is why each helper sets the jump buffer anew: a buffer is valid only while the function
// that filled it is still active.
void JpgCodecErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpgCodecError*>(info->err)->jump, 1);
}

void JpgCodecOutputMessage(j_common_ptr) {}

void JpgCodecInitError(JpgCodecError& error)
{
    // Fills in the whole error manager, so the two handlers must be replaced after it.
    jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpgCodecErrorExit;
    error.mgr.output_message = JpgCodecOutputMessage;
}

}  // namespace

// Owns the file and both libjpeg objects; the flags tell which object needs destroying. dinfo and
// cinfo point at the error managers beside them, so a Codec must not change its address. Moving
// the unique_ptr that holds it is fine.
struct QlFileRasterJPG::Codec {
    FILE* file = nullptr;
    JpgCodecError readError;
    JpgCodecError writeError;
    jpeg_decompress_struct dinfo;
    jpeg_compress_struct cinfo;
    bool decompressing = false;  // dinfo created
    bool compressing = false;    // cinfo created
    bool started = false;        // compression started
    std::vector<unsigned char> row;

    Codec()
    {
        // Zeroed memory lets the destroy calls work on an object whose creation failed early, as
        // libjpeg skips a null memory manager.
        memset(&dinfo, 0, sizeof dinfo);
        memset(&cinfo, 0, sizeof cinfo);
    }
    ~Codec()
    {
        DestroyDecompress();
        DestroyCompress();
        if (file)
            fclose(file);
    }
    void DestroyDecompress()
    {
        if (decompressing)
            jpeg_destroy_decompress(&dinfo);
        decompressing = false;
    }
    void DestroyCompress()
    {
        if (compressing)
            jpeg_destroy_compress(&cinfo);
        compressing = false;
        started = false;
    }
};

namespace {

// The steps that libjpeg may leave by longjmp hold no object with a
// destructor.
bool JpgCodecReadHeader(jpeg_decompress_struct* d, JpgCodecError* error, FILE* file, bool start)
{
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(d);
    // Whole-image buffers (progressive files) beyond this fail as a library
    // error instead of exhausting the memory.
    d->mem->max_memory_to_use = kJpgCodecMaxMemory;
    jpeg_stdio_src(d, file);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK)
        return false;
    if (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK ||
        (d->num_components != 1 && d->num_components != 3))
        return false;
    // jpeg_read_header sets a default output space, so the choice must follow it, and it must
    // precede jpeg_start_decompress, which fixes the output layout.
    d->out_color_space = d->num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (start && !jpeg_start_decompress(d))
        return false;
    return true;
}

bool JpgCodecReadRow(jpeg_decompress_struct* d, JpgCodecError* error, unsigned char* row)
{
    if (setjmp(error->jump))
        return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(d, rows, 1) == 1;
}

bool JpgCodecStart(jpeg_compress_struct* c, JpgCodecError* error, FILE* file, int width, int height, int components,
                   int quality)
{
    if (setjmp(error->jump))
        return false;
    jpeg_create_compress(c);
    jpeg_stdio_dest(c, file);
    // The size, component count and colour space must be set before jpeg_set_defaults, which
    // derives the file's colour space from them. Quality comes after it, since the defaults
    // include a quality of their own.
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = components;
    c->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(c);
    // Optimal Huffman tables need statistics of the whole image, so libjpeg holds the coefficients
    // and writes the coded data in JpgCodecFinish; a write error may therefore show only there.
    c->optimize_coding = TRUE;
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    return true;
}

bool JpgCodecWriteRow(jpeg_compress_struct* c, JpgCodecError* error, unsigned char* row)
{
    if (setjmp(error->jump))
        return false;
    JSAMPROW rows[1] = {row};
    return jpeg_write_scanlines(c, rows, 1) == 1;
}

bool JpgCodecFinish(jpeg_compress_struct* c, JpgCodecError* error)
{
    if (setjmp(error->jump))
        return false;
    jpeg_finish_compress(c);
    return true;
}

}  // namespace

QlFileRasterJPG::QlFileRasterJPG() = default;

QlFileRasterJPG::~QlFileRasterJPG()
{
    Close();
}

unsigned char QlFileRasterJPG::OpenForRead(const QlString& path)
{
    Close();
    QlFile::QlFileStatus status;
    if (!QlFile::GetStatus(path, status) || status.size <= 100)
        return 0;
    auto codec = std::make_unique<Codec>();
    codec->file = fopen(path.StdString().c_str(), "rb");
    if (!codec->file)
        return 0;
    JpgCodecInitError(codec->readError);
    codec->dinfo.err = &codec->readError.mgr;
    // Set before the object is created, so that a creation that fails halfway is still cleaned up.
    codec->decompressing = true;
    const bool ok = JpgCodecReadHeader(&codec->dinfo, &codec->readError, codec->file, false);
    // The values are copied out before the decompressor goes; it served only the header, and
    // BeginRead creates its own.
    const int width = static_cast<int>(codec->dinfo.image_width);
    const int height = static_cast<int>(codec->dinfo.image_height);
    const int components = codec->dinfo.num_components;
    codec->DestroyDecompress();
    if (!ok || width <= 0 || height <= 0)
        return 0;
    m_pCodec = std::move(codec);
    m_nWidth = width;
    m_nHeight = height;
    m_rcBounds = QlRect2D(0, height, width, 0);
    m_PixelFormat = components == 1 ? IPF_BYTE : IPF_RGB;
    m_nBandCount = 1;
    return 1;
}

unsigned char QlFileRasterJPG::BeginRead(int)
{
    Codec* c = m_pCodec.get();
    if (!c || !c->file || m_nWidth <= 0)
        return 0;
    // Starting over from the first byte allows a second pass over the rows without another
    // OpenForRead.
    c->DestroyDecompress();
    rewind(c->file);
    JpgCodecInitError(c->readError);
    c->dinfo.err = &c->readError.mgr;
    c->decompressing = true;
    // The width is compared again because m_nWidth sizes the row buffer below, while libjpeg
    // writes output_width pixels.
    if (!JpgCodecReadHeader(&c->dinfo, &c->readError, c->file, true) ||
        static_cast<int>(c->dinfo.output_width) != m_nWidth) {
        c->DestroyDecompress();
        return 0;
    }
    try {
        c->row.resize(static_cast<size_t>(m_nWidth) * static_cast<size_t>(c->dinfo.output_components));
    } catch (const std::bad_alloc&) {
        c->DestroyDecompress();
        return 0;
    }
    return 1;
}

unsigned char QlFileRasterJPG::ReadScanLine(QlImgScanline& line, int row, int)
{
    Codec* c = m_pCodec.get();
    // output_scanline counts the rows already delivered, so rows can be neither skipped nor
    // repeated: after rows 0 and 1, only row 2 is accepted.
    if (!c || !c->decompressing || row != static_cast<int>(c->dinfo.output_scanline) || row >= m_nHeight)
        return 0;
    // Straight into a scan line that holds the row; libjpeg gives blue,
    // green, red.
    const size_t n = c->row.size() < static_cast<size_t>(line.GetByteSize()) ? c->row.size() : line.GetByteSize();
    unsigned char* out = line.GetData();
    // libjpeg writes a full row whatever the size of the target, so a shorter scan line is served
    // from c->row and gets its first n bytes.
    const bool direct = n == c->row.size();
    if (!JpgCodecReadRow(&c->dinfo, &c->readError, direct ? out : c->row.data())) {
        c->DestroyDecompress();
        return 0;
    }
    if (!direct && n > 0)
        memcpy(out, c->row.data(), n);
    return 1;
}

void QlFileRasterJPG::EndRead()
{
    // Destroying without finishing is allowed after any number of rows. The file stays open for
    // another BeginRead.
    if (m_pCodec)
        m_pCodec->DestroyDecompress();
}

unsigned char QlFileRasterJPG::OpenForWrite(const QlString& path)
{
    Close();
    auto codec = std::make_unique<Codec>();
    QlFileRasterReplace(path);
    codec->file = fopen(path.StdString().c_str(), "wb");
    if (!codec->file)
        return 0;
    m_pCodec = std::move(codec);
    m_strWrittenPath = path;
    return 1;
}

unsigned char QlFileRasterJPG::BeginWrite()
{
    Codec* c = m_pCodec.get();
    // 65500 is libjpeg's own limit for either dimension. The size and pixel format are used here,
    // not in OpenForWrite, so they may be set between the two calls.
    if (!c || !c->file || c->decompressing || (m_PixelFormat != IPF_RGB && m_PixelFormat != IPF_BYTE) ||
        m_nWidth <= 0 || m_nHeight <= 0 || m_nWidth > 65500 || m_nHeight > 65500)
        return 0;
    c->DestroyCompress();
    const int components = m_PixelFormat == IPF_RGB ? 3 : 1;
    JpgCodecInitError(c->writeError);
    c->cinfo.err = &c->writeError.mgr;
    c->compressing = true;
    if (!JpgCodecStart(&c->cinfo, &c->writeError, c->file, m_nWidth, m_nHeight, components, m_nQuality)) {
        c->DestroyCompress();
        return 0;
    }
    c->row.assign(static_cast<size_t>(m_nWidth) * components, 0);
    // Set only after the row buffer has its size, because WriteScanLine and EndWrite rely on this
    // flag alone.
    c->started = true;
    return 1;
}

// The row number is ignored: each call adds the next row from the top.
unsigned char QlFileRasterJPG::WriteScanLine(int, QlImgScanline& line)
{
    Codec* c = m_pCodec.get();
    if (!c || !c->started)
        return 0;
    // Rows of blue, green, red (or grey) go to libjpeg as they are; a
    // shorter scan line is padded with zeros.
    const size_t have = static_cast<size_t>(line.GetByteSize());
    unsigned char* row = line.GetData();
    if (have < c->row.size()) {
        // The buffer still holds the last short row, whose bytes would otherwise show in the
        // padding.
        std::fill(c->row.begin(), c->row.end(), 0);
        if (have > 0)
            memcpy(c->row.data(), row, have);
        row = c->row.data();
    }
    if (!JpgCodecWriteRow(&c->cinfo, &c->writeError, row)) {
        // This also clears started, so later rows are refused and EndWrite does nothing.
        c->DestroyCompress();
        return 0;
    }
    return 1;
}

void QlFileRasterJPG::EndWrite()
{
    Codec* c = m_pCodec.get();
    if (!c || !c->started)
        return;
    JpgCodecFinish(&c->cinfo, &c->writeError);
    c->DestroyCompress();
    fflush(c->file);
}

void QlFileRasterJPG::Close()
{
    m_pCodec.reset();
}

unsigned char QlFileRasterJPG::OutputDirect(QlString path, QlImage* image)
{
    if (!image)
        return 0;
    Close();
    QlImage::QlImageData data;
    if (!image->GetImageData(data))
        return 0;
    const int bits = data.m_btBitsPixel;
    if ((bits != 24 && bits != 32) || data.m_nWidth <= 0 || data.m_nHeight <= 0 ||
        data.m_nWidthBytes < static_cast<long long>(data.m_nWidth) * (bits / 8))
        return 0;
    const unsigned long long total = static_cast<unsigned long long>(data.m_nWidthBytes) * data.m_nHeight;
    // GetBits takes its size as an unsigned int, so a larger image is refused rather than cut.
    if (total > UINT_MAX)
        return 0;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The pixels are fetched before the target is opened, so a failure here leaves an existing
    // file as it was.
    if (image->GetBits(static_cast<unsigned int>(total), pixels.data()) != total)
        return 0;
    m_nWidth = data.m_nWidth;
    m_nHeight = data.m_nHeight;
    m_PixelFormat = IPF_RGB;
    if (!OpenForWrite(QlFile::ChangeExt(path, ".jpg")) || !BeginWrite()) {
        Close();
        return 0;
    }
    QlImgScanline line;
    line.SetPixelFormat(IPF_RGB);
    line.SetWidth(m_nWidth);
    // Exactly three bytes a pixel without row padding, so WriteScanLine passes the buffer on
    // without copying.
    line.SetWidthBytes(m_nWidth * 3);
    const int step = bits / 8;
    bool ok = true;
    for (int y = 0; ok && y < m_nHeight; ++y) {
        const unsigned char* src = pixels.data() + static_cast<size_t>(y) * data.m_nWidthBytes;
        unsigned char* out = line.GetData();
        // Drops the fourth byte of 32-bit pixels: with step 4, pixel 2 goes from bytes 8, 9 and 10
        // to bytes 6, 7 and 8.
        for (int x = 0; x < m_nWidth; ++x) {
            out[3 * x] = src[step * x];
            out[3 * x + 1] = src[step * x + 1];
            out[3 * x + 2] = src[step * x + 2];
        }
        ok = WriteScanLine(y, line) != 0;
    }
    if (ok) {
        // Done here instead of through EndWrite, which returns no result.
        Codec* c = m_pCodec.get();
        ok = JpgCodecFinish(&c->cinfo, &c->writeError);
        c->DestroyCompress();
        // fclose stands first so that it runs even after a failed finish; its result also covers
        // data still buffered. The null pointer below keeps the Codec destructor from closing the
        // file twice.
        ok = fclose(c->file) == 0 && ok;
        c->file = nullptr;
    }
    Close();
    return ok ? 1 : 0;
}

}  // namespace Qel
