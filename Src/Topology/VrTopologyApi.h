// Export macro of the topology library (libVrTopology200.so).
#pragma once

#if defined(VRTOPOLOGY_EXPORTS)
#define VRTOPOLOGY_API __attribute__((visibility("default")))
#else
#define VRTOPOLOGY_API
#endif
