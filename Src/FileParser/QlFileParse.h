// QlFileParse: the common base of the file readers and writers. A reader or
// writer is made for one file by the parser factory, used through its
// virtual operations and deleted through its virtual destructor.
//
// The base operations do nothing: a parser overrides what its format does,
// and every other call answers false, 0 or nothing.
#pragma once

#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "VrFileParserApi.h"

namespace Qel {

struct QlRect2D;

class VRFILEPARSER_API QlFileParse {
public:
    QlFileParse();
    QlFileParse(const QlFileParse& other);
    QlFileParse& operator=(const QlFileParse& other);
    virtual ~QlFileParse();

    virtual void SetTempPath(const QlString& path);
    // Stored; no reader of the system reads it.
    virtual void SetImportVersion(int version);
    // A named parameter for a reader that takes one; the base ignores it.
    virtual void SetOneParam(const QlString& key, const QlString& name, const QlVariant& value);
    virtual unsigned char OpenForRead(const QlString& path);
    virtual int GetLayerCount();
    virtual unsigned char GetLayerInfo(int index, QlString& name, int& type, QlString& sourceLayer);
    virtual unsigned char OpenForWrite(const QlString& path);
    virtual void SetLayerCount(int count);
    virtual void SetLayerInfo(int index, const QlString& name, int type, const QlRect2D& bounds,
                              const QlString& sourceLayer);
    virtual void Close();

    const QlString& GetTempPath() const { return m_strTempPath; }
    int GetImportVersion() const { return m_nImportVersion; }

protected:
    QlString m_strTempPath;
    int m_nImportVersion;
};

}  // namespace Qel
