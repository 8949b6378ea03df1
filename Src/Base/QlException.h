// QlException: the base of the system's exceptions; it logs its entry.
#pragma once

#include "QlErrorObj.h"
#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlException {
public:
    QlException(unsigned int code, const QlString& message, const QlString& codeFile, int line);
    // The message is the catalogue text of code.
    QlException(unsigned int code, const QlString& codeFile, int line);
    QlException(const QlException& other) = default;
    QlException& operator=(const QlException& other) = default;
    ~QlException() = default;

    // Records the entry at level 100.
    virtual void WriteToLog();
    const QlErrorObj::ErrorInfo& GetErrorInfo() const { return m_info; }

protected:
    QlErrorObj::ErrorInfo m_info;
};

}  // namespace Qel
