// Placeholder until the log is written: records are accepted nowhere.
#include "QlLogFile.h"

namespace Qel {

QlLogFile& QlLogFile::GetInstance(bool)
{
    static QlLogFile* instance = new QlLogFile;
    return *instance;
}

unsigned char QlLogFile::RecordLog(LogLevelType, int, const QlString&, int)
{
    return 0;
}

unsigned char QlLogFile::RecordLog(LogLevelType, int, const QlString&, const QlString&, int)
{
    return 0;
}

}  // namespace Qel
