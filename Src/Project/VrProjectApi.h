// Export macro of the coordinate-system library (libVrProject200.so).
#pragma once

#if defined(VRPROJECT_EXPORTS)
#define VRPROJECT_API __attribute__((visibility("default")))
#else
#define VRPROJECT_API
#endif
