/*
 * Reads and writes text line by line over m_file, which holds the buffer and the error state.
 * ReadLine collects bytes through ReadByte up to a line end, and WriteLine sends text and line end
 * as raw bytes. ReadLine returns 0 for a blank line as well as at the end, so a caller needs IsEOF
 * too.
 */
#include "QlFileStdio.h"

namespace Qel {

const QlString QlFileStdio::m_strEnterAdapt("\r\n");
const QlString QlFileStdio::m_strEnterWindows("\r\n");
const QlString QlFileStdio::m_strEnterUnix("\n");

QlFileStdio::~QlFileStdio()
{
    if (m_file.IsOpen())
        m_file.Close();
}

unsigned char QlFileStdio::Open(const char* path, QlStreamDirection direction, unsigned int bufferSize)
{
    return m_file.Open(path, direction, bufferSize);
}

bool QlFileStdio::ReadByte(char& c)
{
    // Success is judged by the position, which stays put when no byte came.
    const unsigned long long before = m_file.GetPosition();
    m_file >> c;
    return m_file.GetPosition() != before;
}

int QlFileStdio::ReadLine(QlString& line)
{
    line.Empty();
    line.SetCapacity(1024);
    if (m_file.IsEOF())
        return 0;
    char c;
    while (ReadByte(c)) {
        if (c == '\n')
            break;
        // In "a\r\nb" the LF read ahead is swallowed with the CR; in "a\rb" the b is handed back.
        // SetPosition refuses to work in an error state, so the status is reset first.
        if (c == '\r') {
            char next;
            if (ReadByte(next) && next != '\n') {
                // The byte begins the next line. When it was the file's last,
                // the end it reported is taken back so that it is still read.
                if (m_file.GetStatus() == QlStreamReadError)
                    m_file.SetError(QlStreamOK);
                m_file.SetPosition(-1, QlSeekCurrent);
            }
            break;
        }
        line += c;
    }
    return line.GetLength();
}

unsigned char QlFileStdio::WriteLine(const QlString& text)
{
    if (m_enterType != EnterAdapt && m_enterType != EnterWindows)
        m_enterType = EnterUnix;
    const QlString& end = m_enterType == EnterUnix ? m_strEnterUnix
                          : m_enterType == EnterWindows ? m_strEnterWindows
                                                        : m_strEnterAdapt;
    m_file.Save(text.Cstr(), static_cast<unsigned int>(text.GetLength()));
    m_file.Save(end.Cstr(), static_cast<unsigned int>(end.GetLength()));
    return 1;
}

}  // namespace Qel
