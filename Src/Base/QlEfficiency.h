// QlEfficiency: measures how long code takes and logs it at level 200.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlEfficiency {
public:
    // Measures until destruction; also starts the shared stretch of Report.
    QlEfficiency(const QlString& name, const QlString& codeFile, int line);
    QlEfficiency(const QlEfficiency& other) = default;
    QlEfficiency& operator=(const QlEfficiency& other) = default;
    ~QlEfficiency();

    // Starts the shared stretch.
    static void Begin(const QlString& codeFile, int line);
    // Logs the stretch since the last Begin or Report and starts the next.
    static void Report(const QlString& what, const QlString& codeFile, int line);

private:
    // Milliseconds of a monotonic clock.
    static int GetTime();

    QlString m_strName;
    int m_nStart;

    static int ms_nCodeBegin;
    static QlString ms_strCodeFile;
    static int ms_nCodeLine;
};

}  // namespace Qel
