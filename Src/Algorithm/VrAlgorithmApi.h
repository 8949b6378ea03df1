// Export macro of the algorithm library (libVrAlgorithm200.so).
#pragma once

#if defined(VRALGORITHM_EXPORTS)
#define VRALGORITHM_API __attribute__((visibility("default")))
#else
#define VRALGORITHM_API
#endif
