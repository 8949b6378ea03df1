/*
 * Supplies the default half of the parser interface: two settings are merely stored for derived
 * parsers, and the open and layer calls report failure or no layers until overridden.
 */
#include "QlFileParse.h"

namespace Qel {

QlFileParse::QlFileParse() : m_nImportVersion(0) {}

QlFileParse::QlFileParse(const QlFileParse& other) = default;

QlFileParse& QlFileParse::operator=(const QlFileParse& other) = default;

QlFileParse::~QlFileParse() = default;

void QlFileParse::SetTempPath(const QlString& path)
{
    m_strTempPath = path;
}

void QlFileParse::SetImportVersion(int version)
{
    m_nImportVersion = version;
}

void QlFileParse::SetOneParam(const QlString&, const QlString&, const QlVariant&) {}

unsigned char QlFileParse::OpenForRead(const QlString&)
{
    return 0;
}

int QlFileParse::GetLayerCount()
{
    return 0;
}

unsigned char QlFileParse::GetLayerInfo(int, QlString&, int&, QlString&)
{
    return 0;
}

unsigned char QlFileParse::OpenForWrite(const QlString&)
{
    return 0;
}

void QlFileParse::SetLayerCount(int) {}

// bounds goes unread here, so the forward declaration of QlRect2D is enough; an override that
// reads it needs the full type.
void QlFileParse::SetLayerInfo(int, const QlString&, int, const QlRect2D&, const QlString&) {}

void QlFileParse::Close() {}

}  // namespace Qel
