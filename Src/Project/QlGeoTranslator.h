// QlGeoTranslator: moves geographic coordinates from one geographic
// coordinate system to another.
//
// It converts the angle units, accounts for the two prime meridians and,
// when the datums differ, shifts the point by a datum transformation with
// the seven parameters it holds: geocentric translation (9603), Molodensky
// (9604), abridged Molodensky (9605) or the seven-parameter transformation
// (9606, 9607, 42607). The reverse direction uses the negated parameters.
//
// The three seven-parameter codes share the rotation sign of the coordinate
// frame rotation (9607), as stored parameter sets of the system expect:
// position-vector parameters (EPSG 9606) are given with their three
// rotations negated.
//
// The translator reads the two systems through pointers: they must outlive
// it, and a change to either needs another setter call.
#pragma once

#include "Algorithm/QlPoint3D.h"
#include "QlGeoTransParams.h"
#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class QlGeoCoordSys;

class VRPROJECT_API QlGeoTranslator {
public:
    // No systems, status -1, factors 1, parameters 0.
    QlGeoTranslator();
    // Copies every value, the system pointers included.
    QlGeoTranslator(const QlGeoTranslator& other) = default;
    QlGeoTranslator& operator=(const QlGeoTranslator& other) = default;
    virtual ~QlGeoTranslator();

    // Store the system and reschedule; true.
    bool SetGeoCoordSysSrc(const QlGeoCoordSys* geo);
    bool SetGeoCoordSysDes(const QlGeoCoordSys* geo);
    QlGeoTransParams& GetGeoTransParams() { return m_params; }
    const QlGeoTransParams& GetGeoTransParams() const { return m_params; }
    void SetGeoTransParams(const QlGeoTransParams& params) { m_params = params; }
    // -1 before both systems are set; 0 when the two systems are equal, 1
    // when only their datums are, 2 when the datums differ.
    int GetStatus() const { return m_nStatus; }

    // Longitude x and latitude y in the source system's angle unit to the
    // destination's (forward), or back; h is the ellipsoidal height in
    // metres, which only Molodensky changes. False, the point unchanged,
    // for two equal systems, a missing system, or a method outside the
    // table when the datums differ.
    unsigned char Translate(double& x, double& y, double& h, tagGeoTransMethod method, bool forward) const;
    unsigned char Translate(double& x, double& y, tagGeoTransMethod method, bool forward) const;

protected:
    // 0 and nothing changed when a system is missing, else 1.
    int Schedule();

    // The methods take longitude and latitude in degrees. With forward true
    // the first spheroid is the source's and the second the destination's;
    // otherwise the reverse.
    void LBH2XYZ(double lon, double lat, double h, QlPoint3D& xyz, bool source) const;
    void XYZ2LBH(const QlPoint3D& xyz, double& lon, double& lat, double& h, bool destination) const;
    void Molodensky(double& lon, double& lat, double& h, const QlGeoTransParams& params, bool forward) const;
    void AbridgedMolodensky(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                            bool forward) const;
    void GeoCentricTrans3(double& lon, double& lat, double& h, const QlGeoTransParams& params, bool forward) const;
    void GeoCentricTrans7(double& lon, double& lat, double& h, const QlGeoTransParams& params, bool forward) const;

private:
    // sqrt(1 - e^2 sin^2 phi) of the source (true) or destination spheroid,
    // phi in degrees.
    double GetW(double phi, bool source) const;

    QlGeoTransParams m_params;
    const QlGeoCoordSys* m_pSource = nullptr;
    const QlGeoCoordSys* m_pDestination = nullptr;
    double m_dSourceFactor = 1;        // source units to degrees
    double m_dDestinationFactor = 1;   // degrees to destination units
    int m_nStatus = -1;
    double m_dDesF = 0;
    double m_dDesE2 = 0;
    double m_dDesA = 0;
    double m_dSrcA = 0;
    double m_dSrcE2 = 0;
    double m_dDeltaA = 0;
    double m_dSrcF = 0;
    double m_dDeltaF = 0;
};

}  // namespace Qel
