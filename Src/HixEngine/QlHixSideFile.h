// The projection side file of a Hix image-tile file: the XML side file
// ("xml" beside the image) or, without one, the PRJ side file ("prj"), a
// text of "key: value" lines.
//
// XML: the wrapped form, root "VornelProjection" with the version in
// "vqm:Version" and the system in its child "vqm:CoordinateReferenceSystem",
// or the bare form, any other document, whose whole text (line ends
// dropped) is the system in version 0.
//
// PRJ: each line is stripped of blanks at both ends; the key is the text
// before the first colon (trailing blanks dropped, compared without case),
// the value all of the text after it. Lines without a colon or starting with
// one and unknown keys are ignored, a later line wins, and a NUL ends its
// line. Numbers are read in the C locale with the prefix rule of atoi and
// atof; names are kept as they stand after the colon. "PCSType" alone makes
// the system; else the geographic system comes from "GCSType" or from the
// datum, spheroid and prime meridian keys, and the projection, its
// parameters and "PCSUnits" complete it.
//
// Either reader answers false and leaves the system it is given unchanged
// when the file is missing or does not load, names a type code that the
// projection configuration does not know, or holds a value that makes no
// system (a number that is not finite, an axis that is not positive, a
// flattening outside [0, 1)).
#pragma once

#include "Base/QlString.h"
#include "Project/QlPrjCoordSys.h"

#include <string>

namespace Qel {
namespace HixSideFile {

// The side file paths of the image-tile file at path.
QlString XmlPath(const QlString& imagePath);
QlString PrjPath(const QlString& imagePath);

// The system of the XML document text; false when it does not load.
bool ParseXml(const std::string& text, QlPrjCoordSys& system);
bool ReadXml(const QlString& path, QlPrjCoordSys& system);

// The system of the PRJ text.
bool ParsePrj(const std::string& text, QlPrjCoordSys& system);
bool ReadPrj(const QlString& path, QlPrjCoordSys& system);

// The bare XML form of system written over path as one line (temporary file
// and rename); false, path untouched, when the form is empty or the file
// cannot be replaced.
bool WriteXml(const QlString& path, QlPrjCoordSys& system);

}  // namespace HixSideFile
}  // namespace Qel
