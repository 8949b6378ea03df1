// The namespace names that the geometry XML declares on its root elements.
//
// Readers never look at attributes; the names only go out with the system's
// own form (version 0) of the geometries.
#pragma once

namespace Qel {
namespace GeoXml {

// The attribute naming the system's own namespace, and its value.
inline constexpr char VqmAttribute[] = "xmlns:vqm";
inline constexpr char VqmNamespace[] = "http://www.qel.org/vqm";
// The GML namespace, which the curve's own form and the point, line and
// region forms declare.
inline constexpr char GmlAttribute[] = "xmlns:gml";
inline constexpr char GmlNamespace[] = "http://www.opengis.net/gml";

}  // namespace GeoXml
}  // namespace Qel
