#!/usr/bin/env python3
"""Prints the UTM entries of Resource/QlProjection.xml from their parameters.

Zone z has the central meridian 6z - 183 degrees, scale 0.9996, false easting
500000 m and false northing 0 (north) or 10000000 m (south). The entries are
WGS 84 zones 1N to 60N (32601 to 32660) and 1S to 60S (32701 to 32760) and
ETRS89 zones 28N to 38N (25828 to 25838), in the file's entry format; they
were pasted into the "vqm:PrjCoordSystems" section once. Usage:
    python3 Config/GenerateUtmZones.py > zones.xml
"""

PARAMETERS = ("FalseEasting", "FalseNorthing", "CentralMeridian", "StandardParallel1", "StandardParallel2",
              "ScaleFactor", "CentralParallel", "Azimuth", "FirstPointLongitude", "SecondPointLongitude")

# (first id, name prefix, geographic system, zones, hemisphere)
SERIES = (
    (32600, "WGS_1984", 4326, range(1, 61), "N"),
    (32700, "WGS_1984", 4326, range(1, 61), "S"),
    (25800, "ETRS_1989", 4258, range(28, 39), "N"),
)


def entry(code, name, geo, zone, hemisphere):
    values = {
        "FalseEasting": "500000",
        "FalseNorthing": "10000000" if hemisphere == "S" else "0",
        "CentralMeridian": str(6 * zone - 183),
        "ScaleFactor": "0.9996",
    }
    params = "".join("<vqm:%s>%s</vqm:%s>" % (p, values.get(p, "0"), p) for p in PARAMETERS)
    return "\n".join((
        "<vqm:ProjectionCoordinateSystem>",
        "<vqm:Name>%s_UTM_Zone_%d%s</vqm:Name>" % (name, zone, hemisphere),
        "<vqm:Type>%d</vqm:Type>" % code,
        "<vqm:Units>METER</vqm:Units>",
        "<vqm:DistUnits>METER</vqm:DistUnits>",
        "<vqm:GeoCoordType>%d</vqm:GeoCoordType>" % geo,
        "<vqm:ProjectionType>43006</vqm:ProjectionType>",
        "<vqm:Parameters>%s</vqm:Parameters>" % params,
        "</vqm:ProjectionCoordinateSystem>",
    ))


def main():
    for base, name, geo, zones, hemisphere in SERIES:
        for zone in zones:
            print(entry(base + zone, name, geo, zone, hemisphere))


if __name__ == "__main__":
    main()
