// QlBrush: the abstract brush of a drawing device.
//
// Styles: 0 solid, 1 hollow, 2 hatch rising at 45 degrees, 3 horizontal and
// vertical cross-hatch, 4 diagonal cross-hatch, 5 hatch falling at 45
// degrees, 6 horizontal hatch, 7 vertical hatch, 8 the brush's image
// repeated; any other style fills with solid colour. Opacity and the
// gradient are stored and handed back.
#pragma once

#include "Algorithm/QlSize.h"
#include "VrGraphicsApi.h"

namespace Qel {

class QlImage;

class VRGRAPHICS_API QlBrush {
public:
    struct VRGRAPHICS_API QlBrushData {
        // Solid white, opacity 100, no gradient, no image.
        QlBrushData();

        int m_nStyle;
        unsigned int m_nColor;
        int m_nOpacity;
        int m_nGradientAngle;
        QlSize m_szGradientOffset;
        QlImage* m_pImage;  // the pattern, not owned
    };

    virtual ~QlBrush();
    virtual unsigned char Create(int style, unsigned int colour, int opacity, int gradientAngle,
                                 QlSize gradientOffset, QlImage* image) = 0;
    virtual unsigned char Create(const QlBrushData& data) = 0;
    virtual unsigned char Create() = 0;
    virtual unsigned char DeleteObject() = 0;
    virtual void GetBrushData(QlBrushData& data);
    virtual int GetStyle() const;
    virtual void SetStyle(int style);
    virtual unsigned int GetColor() const;
    virtual void SetColor(unsigned int colour);
    virtual QlImage* GetImage() const;
    virtual void SetImage(QlImage* image);
    virtual int GetOpacity() const;
    virtual void SetOpacity(int opacity);
    virtual int GetGradientAngle() const;
    virtual void SetGradientAngle(int angle);
    virtual QlSize GetGradientOffset() const;
    virtual void SetGradientOffset(const QlSize& offset);
    virtual int GetGraphicsType();

    void* GetNative() const { return m_pNative; }
    void SetNative(void* native) { m_pNative = native; }

protected:
    QlBrush();
    QlBrush(const QlBrush&) = default;
    QlBrush& operator=(const QlBrush&) = default;

    QlBrushData m_BrushData;
    void* m_pNative = nullptr;
    int m_nGraphicsType = 0;
};

}  // namespace Qel
