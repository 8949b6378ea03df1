#include "QlLogDataset.h"

#include "Base/QlLogFile.h"

namespace Qel {

namespace {
const int kMsgLogDatasetFailed = 24182;
}

// The log dataset needs the vector dataset and its recordsets: until they
// exist the log refuses to open in this mode, and writes nothing.
unsigned char OpenLogDataset(void*, const QlString&)
{
    QL_LOG(LogError, kMsgLogDatasetFailed);
    return 0;
}

void WriteLogRecord(void*, const QlString&, const QlLogItem&) {}

void CloseLogDataset(void*, const QlString&) {}

}  // namespace Qel
