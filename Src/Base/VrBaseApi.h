// Export macro of the base library (libVrBase200.so).
#pragma once

#if defined(VRBASE_EXPORTS)
#define VRBASE_API __attribute__((visibility("default")))
#else
#define VRBASE_API
#endif
