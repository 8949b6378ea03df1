// Export macro of the graphics library (libVrGraphics200.so).
#pragma once

#if defined(VRGRAPHICS_EXPORTS)
#define VRGRAPHICS_API __attribute__((visibility("default")))
#else
#define VRGRAPHICS_API
#endif
