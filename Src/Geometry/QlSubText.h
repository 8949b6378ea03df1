// QlSubText: one piece of a text geometry: its text, with the charset tag
// the text carries, and its angle in degrees counter-clockwise from the x
// axis. The anchor it is placed at is kept by the text geometry.
#pragma once

#include "Base/QlString.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlSubText {
public:
    // The empty text at angle 0.
    QlSubText();
    QlSubText(const QlSubText& other);
    QlSubText(const QlString& text, double angle);
    QlSubText& operator=(const QlSubText& other);
    ~QlSubText();

    double GetAngle() const { return m_dAngle; }
    void SetAngle(double angle) { m_dAngle = angle; }
    QlString GetText() const { return m_strText; }
    void SetText(const QlString& text) { m_strText = text; }

private:
    double m_dAngle = 0;
    QlString m_strText;
};

}  // namespace Qel
