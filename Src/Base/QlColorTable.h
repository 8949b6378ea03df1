// QlColorTable: elevation colours: a ramp spread between a z floor and a z
// ceiling, an optional water ramp below a water level, and a light direction
// for hill shading. Its stored form is the XML element "vqm:ColorTable".
#pragma once

#include "QlColorset.h"
#include "QlString.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

class VRBASE_API QlColorTable {
public:
    QlColorTable();
    QlColorTable(const QlColorTable& other) = default;
    QlColorTable& operator=(const QlColorTable& other) = default;
    virtual ~QlColorTable() = default;

    int GetSize() { return m_colors.GetSize(); }
    void SetSize(int n) { m_colors.SetColorSize(n); }
    // Index-based accessors ignore indexes outside the list (getters give 0).
    unsigned int GetRGB(int i);
    void SetColor(int i, int colour);
    short GetRed(int i);
    short GetGreen(int i);
    short GetBlue(int i);
    void SetRed(int i, unsigned char v);
    void SetGreen(int i, unsigned char v);
    void SetBlue(int i, unsigned char v);
    // Append a colour; the new count.
    int64_t AddColor(unsigned int colour);
    int64_t Add(unsigned char r, unsigned char g, unsigned char b);

    void SwapIndex();
    void SwapRedBlue();

    // Ramps over the existing colours; the number of colours.
    int CreateGrey();
    int CreateRed();
    int CreateGreen();
    int CreateBlue();
    int CreateGradient(int count, unsigned int start, unsigned int end);
    int CreateStockGradient(int count, tagVN_ENUM_STOCK_GRADIENT_SET_STYLE style, bool reverse);
    // The default elevation table: 32 colours and 32 water colours.
    int CreateDefault();

    bool ToColorset(QlColorset& out);
    bool FromColorset(const QlColorset& in);

    double GetZFloor() const { return m_zFloor; }
    void SetZFloor(double z) { m_zFloor = z; }
    double GetZCeiling() const { return m_zCeiling; }
    void SetZCeiling(double z) { m_zCeiling = z; }
    double GetWaterLevel() { return m_waterLevel; }
    void SetWaterLevel(double z)
    {
        m_waterLevel = z;
        m_waterLevelSet = true;
    }

    float GetLightX() { return m_light[0]; }
    void SetLightX(float x) { m_light[0] = x; }
    float GetLightY() { return m_light[1]; }
    void SetLightY(float y) { m_light[1] = y; }
    float GetLightZ() { return m_light[2]; }
    void SetLightZ(float z) { m_light[2] = z; }

    // ((n · L) / (|n| |L|) + 1) / 2: 0 facing away from the light, 1 facing
    // it. Without a normal or a light direction (zero length) the colour
    // stays unshaded: 1.
    float GetLightRatio(float* const normal);

    unsigned int InterColor(double z);
    unsigned int GetColor(double z) { return InterColor(z); }
    // The channels of the colour of z, each divided by 255.
    bool GetColor(double z, double& r, double& g, double& b);
    // The colour of z shaded by the light ratio of the normal.
    int64_t GetLightenColor(double z, float* const normal);

    // Versions below 20070522 (0 included); any later one gives an empty text.
    QlString ToXML(int version, const QlString& elementName) const;
    bool FromXML(const QlString& xml, int version);

    int64_t Open(const char* path);
    int64_t Save(const char* path);

private:
    unsigned int InterColor(QlColorset& ramp, double top, double bottom, double z);
    int CreateRamp(int channelMask);

    QlColorset m_colors;
    QlColorset m_waterColors;
    float m_light[3];
    double m_zCeiling;
    double m_zFloor;
    double m_waterLevel;
    bool m_waterLevelSet;
};

}  // namespace Qel
