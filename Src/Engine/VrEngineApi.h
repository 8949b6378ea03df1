// Export macro of the engine library (libVrEngine200.so).
#pragma once

#if defined(VRENGINE_EXPORTS)
#define VRENGINE_API __attribute__((visibility("default")))
#else
#define VRENGINE_API
#endif
