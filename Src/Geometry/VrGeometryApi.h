// Export macro of the geometry library (libVrGeometry200.so).
#pragma once

#if defined(VRGEOMETRY_EXPORTS)
#define VRGEOMETRY_API __attribute__((visibility("default")))
#else
#define VRGEOMETRY_API
#endif
