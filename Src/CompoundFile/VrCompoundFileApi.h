// Export macro of the compound-file library (libVrCompoundFile200.so).
#pragma once

#if defined(VRCOMPOUNDFILE_EXPORTS)
#define VRCOMPOUNDFILE_API __attribute__((visibility("default")))
#else
#define VRCOMPOUNDFILE_API
#endif
