// The file targets of the log: names, opening, the text and XML writers, the
// schema and style sheet, and the interval and size switches.
#include "QlLogFile.h"

#include "QlFile.h"
#include "QlFileStdio.h"
#include "QlMarkup.h"
#include "QlToolkit.h"

namespace Qel {

namespace {

const unsigned int kFileBuffer = 8192;
const char* const kCloseTag = "</LogFile>";
// The children of a LogItem, in the same order as the values array in WriteXML and the sequence
// declared in CreateXsd. Adding, removing or moving a field means changing all three places and
// the loop count of 8 in WriteXML.
const char* const kFields[] = {"DateTime", "TimeSpan", "Level", "Description",
                               "ThreadID", "ResID",    "CodeFile", "CodeLine"};

// A fresh file is opened for storing. Otherwise it is opened for reading and writing, because
// PrepareXML has to read the old content to find where to continue. Null means the open failed.
std::unique_ptr<QlFileStdio> OpenStdio(const QlString& path, bool fresh)
{
    std::unique_ptr<QlFileStdio> file(new QlFileStdio);
    if (!file->Open(path, fresh ? QlStreamStore : QlStreamReadWrite, kFileBuffer))
        return nullptr;
    return file;
}

// Writes lines into a new file; nothing when it cannot be created.
void WriteLines(const QlString& path, const char* const* lines, size_t count)
{
    QlFileStdio file;
    if (!file.Open(path, QlStreamStore, kFileBuffer))
        return;
    // The XML header goes out first, so the line tables of CreateXsd and CreateXslt start at their
    // root element.
    file.WriteLine(QlToolkit::GetXmlFileHeader());
    for (size_t i = 0; i < count; ++i)
        file.WriteLine(lines[i]);
    file.Close();
}

}  // namespace

// ---- Names -------------------------------------------------------------------

QlString QlLogFile::GetDefaultFileName()
{
    const QlTime now = QlTime::GetCurrentTime();
    QlString name;
    // Fields are padded with zeros, hour 7 becoming 07, so the names sort by time. The resolution
    // is one second.
    name.Format("Vn%04d-%02d-%02d_%02d-%02d-%02d.log", now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(),
                now.GetMinute(), now.GetSecond());
    return name;
}

// The directory and prefix are joined without a separator, so m_strDirectory must be empty or end
// in one. The extension is .log in every mode; XML callers change it themselves.
QlString QlLogFile::BuildFileName(const QlTime& now) const
{
    QlString name;
    // The process id keeps the files of processes running side by side apart. With an interval the
    // stamp goes down to the hour whichever interval is set, so a Day log begun in hour 14 ends in
    // _14h.log.
    if (m_interval == None)
        name.Format("%s%s_%d.log", m_strDirectory.Cstr(), m_strPrefix.Cstr(), QlToolkit::GetCurProcessId());
    else
        name.Format("%s%s_%d_%sh.log", m_strDirectory.Cstr(), m_strPrefix.Cstr(), QlToolkit::GetCurProcessId(),
                    now.Format("%Y_%m_%d_%H").Cstr());
    return name;
}

// ---- Opening -----------------------------------------------------------------

unsigned char QlLogFile::Open(const QlString& fileName, unsigned char append, Mode mode)
{
    QlString path = fileName;
    // Only a bare file name is placed in the log directory; a name with a slash or backslash in it
    // is taken as it stands.
    if (path.FindOneOf("\\/") < 0 && !m_strDirectory.IsEmpty())
        path = m_strDirectory + path;
    QlMutexLock guard(m_mutex);
    guard.lock();
    CommonOpen();
    m_mode = mode;
    if (mode == Text)
        return OpenText(path, append);
    if (mode == XML)
        return OpenXML(path, append);
    // Database and Memory do not open through a file name. They end here with 0, although m_mode
    // has already been set.
    return 0;
}

unsigned char QlLogFile::Open(const QlString& location, const QlString& prefix, TimeInterval interval, Mode mode,
                              unsigned char append)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    CommonOpen();
    QlString directory = location;
    // Trailing separators are cut and one slash is added, so BuildFileName can append the prefix
    // directly. An empty location stays empty and gives a relative file name.
    directory.TrimRight("\\/");
    if (!directory.IsEmpty())
        directory += '/';
    m_strDirectory = directory;
    m_interval = interval;
    m_strPrefix = prefix;
    // The same moment names the first file and starts the interval, so the stamp in the name and
    // the time DealTimeInterval compares with agree.
    m_intervalStart = QlTime::GetCurrentTime();
    m_mode = mode;
    m_nLastTick = static_cast<uint32_t>(QlTime::GetMillisecond());
    const QlString name = BuildFileName(m_intervalStart);
    if (mode == Text)
        return OpenText(name, append);
    if (mode == XML)
        return OpenXML(name, append);
    return 0;
}

unsigned char QlLogFile::OpenText(const QlString& path, unsigned char append)
{
    // The name is recorded before the attempt, so it names the requested target even after a
    // failure. m_pFile and m_bOpen change only on success.
    m_strTargetName = path;
    std::unique_ptr<QlFileStdio> file = PrepareText(path, append);
    if (!file)
        return 0;
    m_pFile = std::move(file);
    m_bOpen = 1;
    return 1;
}

unsigned char QlLogFile::OpenXML(const QlString& path, unsigned char append)
{
    // The extension is forced to xml, since BuildFileName supplies .log and a caller may pass some
    // other extension.
    const QlString xmlPath = QlFile::ChangeExt(path, "xml");
    m_strTargetName = xmlPath;
    std::unique_ptr<QlFileStdio> file = PrepareXML(xmlPath, append);
    if (!file)
        return 0;
    m_pFile = std::move(file);
    m_bOpen = 1;
    return 1;
}

std::unique_ptr<QlFileStdio> QlLogFile::PrepareText(const QlString& path, unsigned char append)
{
    std::unique_ptr<QlFileStdio> file = OpenStdio(path, !append);
    // Writing starts at the end, so appended records follow the old ones. A file that cannot be
    // positioned counts as not opened.
    if (file && !file->SetPosition(0, QlSeekEnd))
        file.reset();
    return file;
}

std::unique_ptr<QlFileStdio> QlLogFile::PrepareXML(const QlString& xmlPath, unsigned char append)
{
    // Appending to a missing file becomes a fresh start; otherwise the header and the opening
    // LogFile tag would not be written.
    if (append && !QlFile::IsExist(xmlPath))
        append = 0;
    std::unique_ptr<QlFileStdio> file = OpenStdio(xmlPath, !append);
    if (!file)
        return nullptr;

    QlString dir, title, ext;
    // The style sheet and schema stand beside the log and share its title. They are written only
    // when missing, so existing ones are kept, and failing to create them does not stop the log
    // from opening.
    QlFile::SplitPath(xmlPath, dir, title, ext);
    const QlString stylePath = dir + title + ".xslt";
    const QlString schemaPath = dir + title + ".xsd";
    if (!QlFile::IsExist(stylePath))
        CreateXslt(stylePath);
    if (!QlFile::IsExist(schemaPath))
        CreateXsd(schemaPath);

    if (append) {
        // Continue over the closing tag, or over the last line when there is none.
        long long mark = 0;
        for (;;) {
            // The offset is taken before the line is read, so that mark ends up at the start of
            // the closing-tag line and not behind it.
            const long long start = static_cast<long long>(file->GetPosition());
            QlString line;
            file->ReadLine(line);
            mark = start;
            if (line.Find(kCloseTag) >= 0 || file->IsEOF())
                break;
        }
        // Once the end has been reached the file is opened again before seeking. The content has
        // not changed in between, so mark is still valid.
        if (file->IsEOF()) {
            file->Close();
            file = OpenStdio(xmlPath, false);
            if (!file)
                return nullptr;
        }
        if (!file->SetPosition(mark, QlSeekBegin))
            return nullptr;
        return file;
    }

    QlString line;
    file->WriteLine(QlToolkit::GetXmlFileHeader());
    // Only the title is written, without the directory, so the log and its companions can be moved
    // together.
    line.Format("<?xml:stylesheet type=\"text/xsl\" href=\"%s.xslt\"?>", title.Cstr());
    file->WriteLine(line);
    line.Format("<LogFile xmlns=\"x-schema:%s.xsd\">", title.Cstr());
    file->WriteLine(line);
    // The closing tag is written at once and the position put back in front of it. The file on
    // disk is thus a complete document even with no records, and the first record overwrites the
    // tag.
    const long long mark = static_cast<long long>(file->GetPosition());
    file->WriteLine(kCloseTag);
    if (!file->SetPosition(mark, QlSeekBegin) || !file->Flush())
        return nullptr;
    return file;
}

void QlLogFile::CreateXsd(const QlString& path)
{
    // The LogItem sequence fixes the order of the child elements and must match kFields.
    static const char* const lines[] = {
        "<Schema xmlns=\"urn:schemas-microsoft-com:xml-data\" xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">",
        "<ElementType name=\"DateTime\" content=\"textOnly\"/>",
        "<ElementType name=\"TimeSpan\" content=\"textOnly\"/>",
        "<ElementType name=\"Level\" content=\"textOnly\"/>",
        "<ElementType name=\"Description\" content=\"textOnly\"/>",
        "<ElementType name=\"ThreadID\" content=\"textOnly\"/>",
        "<ElementType name=\"ResID\" content=\"textOnly\"/>",
        "<ElementType name=\"CodeFile\" content=\"textOnly\"/>",
        "<ElementType name=\"CodeLine\" content=\"textOnly\"/>",
        "<ElementType name=\"LogItem\" content=\"eltOnly\" order=\"seq\"><element type=\"DateTime\"/>"
        "<element type=\"TimeSpan\"/><element type=\"Level\"/><element type=\"Description\"/>"
        "<element type=\"ThreadID\"/><element type=\"ResID\"/><element type=\"CodeFile\"/>"
        "<element type=\"CodeLine\"/></ElementType>",
        "<ElementType name=\"LogFile\" content=\"eltOnly\"><element type=\"LogItem\" minOccurs=\"0\" "
        "maxOccurs=\"*\"/></ElementType>",
        "</Schema>",
    };
    WriteLines(path, lines, sizeof(lines) / sizeof(lines[0]));
}

void QlLogFile::CreateXslt(const QlString& path)
{
    static const char* const lines[] = {
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/TR/WD-xsl\">",
        "<xsl:template match=\"/\">",
        "<html>",
        "<head><title>LogFile</title></head>",
        "<body>",
        "<h1>LogFile</h1>",
        "<table border=\"1\">",
        "<tr><th>DataTime</th><th>TimeSpan</th><th>Level</th><th>Description</th><th>ThreadID</th>"
        "<th>ResID</th><th>CodeFile</th><th>CodeLine</th></tr>",
        "<xsl:for-each select=\"LogFile/LogItem\">",
        "<tr><td><xsl:value-of select=\"DateTime\"/></td><td><xsl:value-of select=\"TimeSpan\"/></td>"
        "<td><xsl:value-of select=\"Level\"/></td><td><xsl:value-of select=\"Description\"/></td>"
        "<td><xsl:value-of select=\"ThreadID\"/></td><td><xsl:value-of select=\"ResID\"/></td>"
        "<td><xsl:value-of select=\"CodeFile\"/></td><td><xsl:value-of select=\"CodeLine\"/></td></tr>",
        "</xsl:for-each>",
        "</table>",
        "</body>",
        "</html>",
        "</xsl:template>",
        "</xsl:stylesheet>",
    };
    WriteLines(path, lines, sizeof(lines) / sizeof(lines[0]));
}

unsigned char QlLogFile::Flush()
{
    if (!m_bOpen || !m_pFile)
        return 0;
    return m_pFile->Flush();
}

// ---- Writers -----------------------------------------------------------------

unsigned char QlLogFile::WriteText(const QlLogItem& item)
{
    if (!m_pFile)
        return 0;
    const QlString text = FormatItem(item);
    m_pFile->WriteLine(text);
    // Each record is flushed, so it is handed on before the next one arrives. The callback below
    // runs whether or not the flush succeeded.
    const unsigned char ok = m_pFile->Flush();
    if (ms_pCallBack)
        ms_pCallBack(text);
    return ok;
}

unsigned char QlLogFile::WriteXML(const QlLogItem& item)
{
    if (!m_pFile)
        return 0;
    // A field whose placeholder is absent from the log format gives an empty value. Its element is
    // still written, because the schema expects the complete sequence.
    const QlString values[] = {
        m_strFormat.Find("%DATETIME") >= 0 ? item.m_time.Format(m_strDateTimeFormat) : QlString(),
        m_strFormat.Find("%TIMESPAN") >= 0 ? QlString::From(item.m_nTimeSpan) : QlString(),
        m_strFormat.Find("%LEVEL") >= 0 ? GetLevelAsString(item.m_level) : QlString(),
        m_strFormat.Find("%MSG") >= 0 ? item.m_strDescription : QlString(),
        m_strFormat.Find("%THREADID") >= 0 ? QlString::From(item.m_nThreadID) : QlString(),
        m_strFormat.Find("%%RESID") >= 0 ? QlString::From(static_cast<unsigned int>(item.m_nResID)) : QlString(),
        m_strFormat.Find("%CODEFILE") >= 0 ? item.m_strCodeFile : QlString(),
        m_strFormat.Find("%CODELINE") >= 0 ? QlString::From(static_cast<unsigned int>(item.m_nCodeLine)) : QlString(),
    };
    QlMarkup xml;
    xml.AddElem("LogItem", "");
    for (int i = 0; i < 8; ++i)
        xml.AddChildElem(kFields[i], values[i]);
    const QlString text = xml.GetDoc();
    m_pFile->WriteLine(text);
    // The record has overwritten the old closing tag, so a new one is written behind it and the
    // position returns to its start. If the record ends at offset 500, the tag goes to 500 and the
    // next record starts at 500 again.
    const long long mark = static_cast<long long>(m_pFile->GetPosition());
    m_pFile->WriteLine(kCloseTag);
    const unsigned char ok = m_pFile->SetPosition(mark, QlSeekBegin) && m_pFile->Flush();
    if (ms_pCallBack)
        ms_pCallBack(text);
    return ok;
}

// ---- Switches ----------------------------------------------------------------

unsigned char QlLogFile::SwitchFile(const QlString& path)
{
    if (m_pFile)
        m_pFile->Flush();  // nothing of the old file may follow the new one
    // The new file is prepared before the old one is given up. On failure m_pFile and
    // m_strTargetName are unchanged and logging can go on in the old file.
    std::unique_ptr<QlFileStdio> file = m_mode == XML ? PrepareXML(path, 0) : PrepareText(path, 0);
    if (!file)
        return 0;
    CloseFile();
    // The callback receives the name of the target being left, so it has to run before
    // m_strTargetName is replaced.
    if (ms_pCloseCallBack && m_pDataSource) {
        ms_pCloseCallBack(m_pDataSource, m_strTargetName);
        m_pDataSource = nullptr;
    }
    m_pFile = std::move(file);
    m_strTargetName = path;
    return 1;
}

// Returns 1 when no switch is due or the switch worked, 0 when the new file could not be opened.
// After a failure m_intervalStart keeps its value, so a later call compares with the old start
// again.
unsigned char QlLogFile::DealTimeInterval()
{
    const QlTime now = QlTime::GetCurrentTime();
    bool due = false;
    switch (m_interval) {
    case Hour:
        due = now.GetHour() != m_intervalStart.GetHour();
        break;
    case Day:
        due = now.GetDay() != m_intervalStart.GetDay();
        break;
    case Week: {
        int days = now.GetDayOfYear() - m_intervalStart.GetDayOfYear();
        if (days < 0)
            days += 365;
        due = days >= 7;
        break;
    }
    case Month:
        due = now.GetMonth() != m_intervalStart.GetMonth();
        break;
    case None:
        break;
    }
    if (!due)
        return 1;
    QlString path = BuildFileName(now);
    // SwitchFile takes the path as given, unlike OpenXML, so the .log extension has to be replaced
    // here.
    if (m_mode == XML)
        path = QlFile::ChangeExt(path, "xml");
    if (!SwitchFile(path))
        return 0;
    // The new name carries no number, so numbering by size begins again at #1.
    m_nFileCounter = 0;
    m_intervalStart = now;
    m_nLastTick = static_cast<uint32_t>(QlTime::GetMillisecond());
    return 1;
}

unsigned char QlLogFile::DealFileSizeLimit()
{
    if ((m_mode != Text && m_mode != XML) || !m_pFile)
        return 1;
    // A file exactly as long as the limit is kept; one byte more triggers the size mode.
    if (static_cast<long long>(m_pFile->GetLength()) <= static_cast<long long>(m_nSizeLimit))
        return 1;
    switch (m_sizeMode) {
    case Rolling:
        // A text file starts over empty; an XML file keeps growing.
        return m_mode == Text ? SwitchFile(m_strTargetName) : 1;
    case ReOpen:
        return SwitchFile(m_strTargetName);
    // Starting from app.log the names run app#1.log, app#2.log and so on. With the counter at 1,
    // "#1" in the current target name is replaced by "#2".
    case NewFile: {
        QlString path;
        if (m_nFileCounter == 0) {
            QlString dir, title, ext;
            QlFile::SplitPath(m_strTargetName, dir, title, ext);
            path = dir + title + "#1" + ext;
        } else {
            path = m_strTargetName;
            path.Replace(("#" + QlString::From(m_nFileCounter)).Cstr(),
                         ("#" + QlString::From(m_nFileCounter + 1)).Cstr());
        }
        if (!SwitchFile(path))
            return 0;
        // Counted only after the switch succeeded, so the counter keeps matching the number in
        // m_strTargetName.
        ++m_nFileCounter;
        return 1;
    }
    }
    return 1;
}

}  // namespace Qel
