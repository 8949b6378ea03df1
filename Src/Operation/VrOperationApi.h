// Export macro of the spatial analysis library (libVrOperation200.so).
#pragma once

#if defined(VROPERATION_EXPORTS)
#define VROPERATION_API __attribute__((visibility("default")))
#else
#define VROPERATION_API
#endif
