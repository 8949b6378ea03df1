// QlEPSWriter: writes one Encapsulated PostScript document (and, when asked,
// its LaTeX companion holding the texts): header, procedure prologs, paths,
// rectangles, clips, transformations, texts and images, and the trailer.
// Coordinates are tenths of a millimetre; the document scales them to
// points. Misuse prints a warning on the standard output and writes
// nothing. A write that fails (a full disk) puts the writer in an error
// state: it writes nothing more, Finalize still closes the files, and
// IsFailed tells the caller.
#pragma once

#include "QlEPSAttributes.h"

#include <cstdio>
#include <string>

namespace Qel {

class QlEPSWriter {
public:
    // Points per writer unit.
    static constexpr float kScale = 0.28346398f;

    QlEPSWriter();
    ~QlEPSWriter();
    QlEPSWriter(const QlEPSWriter&) = delete;
    QlEPSWriter& operator=(const QlEPSWriter&) = delete;

    // Creates the file and writes the header, the prologs and the initial
    // state; true when the writer is open.
    bool Open(const char* path, float llx, float lly, float urx, float ury, bool latex);
    bool Open(const char* path, float width, float height);
    // Writes the trailer and closes the files; true when every byte of the
    // document was written.
    bool Finalize();
    bool IsOpen() const { return m_bOpen != 0; }
    bool IsFailed() const { return m_bFailed; }
    bool IsPathMode() const { return m_nPathMode == 1; }
    const QlEPSAttributes& GetCurrent() const { return m_Current; }

    void ApplyAttributes(const QlEPSAttributes& attributes);
    bool WriteAttributes(const QlEPSAttributes& attributes);

    void StartPath();
    void AddMove(float x, float y);
    void AddLine(float x, float y);
    void AddEllipse(float cx, float cy, float rx, float ry, float angle);
    void AddCurve(float x1, float y1, float x2, float y2, float x3, float y3);
    void CloseSubpath();
    void EndPath();
    void UsePath(int code, const QlEPSAttributes& attributes);

    void DrawRectangle(float x, float y, float w, float h, const QlEPSAttributes& attributes);
    void FillRectangle(float x, float y, float w, float h, const QlEPSAttributes& attributes);
    void ClipRectangle(float x, float y, float w, float h);

    void Rotate(float degrees);
    void Scale(float sx, float sy);
    void Concat(const float matrix[6]);
    void GSave();
    void GRestore();

    // Texts are raw bytes: the writer escapes them.
    void PrintText(float x, float y, float angle, const char* text, const QlEPSAttributes& attributes);
    void PrintTextF(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void FillTextBar(float x, float y, float h, const char* text, const QlEPSAttributes& attributes);
    void StrokeTextBar(float x, float y, float h, const char* text, const QlEPSAttributes& attributes);
    void FillTextBox(float x, float y, const char* text, const QlEPSAttributes& attributes);

    // width · height pixels of interleaved red, green and blue, rows from
    // the top, bitsPerComponent bits each (1, 2, 4 or 8).
    void DrawImage(float x, float y, int width, int height, float sx, float sy, int bitsPerComponent,
                   const char* rgb);

private:
    void Write(const std::string& text);
    void Write(const char* text, size_t length);
    bool Writable() const { return m_pFile && !m_bFailed; }
    void PathWord(const char* warning, const std::string& text);
    void Rectangle(const char* word, const char* warning, float x, float y, float w, float h,
                   const QlEPSAttributes& attributes);
    void TextBar(const char* word, float x, float y, float h, const char* text, const QlEPSAttributes& attributes);
    // The ASCII85 form of the bytes, through the line-counting writer.
    void WriteAscii85(const unsigned char* data, size_t count);
    void PutA85(char c, std::string& out);
    void CloseFiles();

    QlEPSAttributes m_Current;
    int m_nPathMode;
    unsigned char m_bOpen;
    FILE* m_pFile;
    FILE* m_pLatexFile;
    bool m_bFailed;
    int m_nA85Column;  // characters on the current line of ASCII85 data
};

}  // namespace Qel
