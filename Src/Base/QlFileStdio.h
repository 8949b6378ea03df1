// QlFileStdio: a text file read and written line by line over a file stream.
#pragma once

#include "QlFileStream.h"
#include "QlString.h"

namespace Qel {

class VRBASE_API QlFileStdio {
public:
    // The line end WriteLine writes; reading accepts CR, LF and CR LF alike.
    enum EnterType { EnterAdapt = 1, EnterWindows = 2, EnterUnix = 3 };

    static const QlString m_strEnterAdapt;    // CR LF
    static const QlString m_strEnterWindows;  // CR LF
    static const QlString m_strEnterUnix;     // LF

    QlFileStdio() = default;
    ~QlFileStdio();
    QlFileStdio(const QlFileStdio&) = delete;
    QlFileStdio& operator=(const QlFileStdio&) = delete;

    unsigned char Open(const char* path, QlStreamDirection direction, unsigned int bufferSize);
    unsigned char Close() { return m_file.Close(); }
    unsigned char Flush() { return m_file.Flush(); }
    unsigned char IsEOF() const { return m_file.IsEOF(); }
    long long GetLength() { return static_cast<long long>(m_file.GetLength()); }
    unsigned long long GetPosition() const { return m_file.GetPosition(); }
    unsigned char SetPosition(long long offset, QlWhence whence) { return m_file.SetPosition(offset, whence); }

    void SetCurEnterType(EnterType type) { m_enterType = type; }

    // The next line without its line end; returns its length in bytes. The
    // last line of a file comes with IsEOF true, line end or not.
    int ReadLine(QlString& line);
    // The text's bytes, then the line end of the current type (a type other
    // than EnterAdapt and EnterWindows becomes EnterUnix). A failed write
    // shows in IsEOF.
    unsigned char WriteLine(const QlString& text);

private:
    // One byte; false when none came.
    bool ReadByte(char& c);

    QlFileStream m_file;
    int m_enterType = EnterAdapt;
};

}  // namespace Qel
