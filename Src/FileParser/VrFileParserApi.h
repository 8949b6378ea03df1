// Export macro of the file parser library (libVrFileParser200.so).
#pragma once

#if defined(VRFILEPARSER_EXPORTS)
#define VRFILEPARSER_API __attribute__((visibility("default")))
#else
#define VRFILEPARSER_API
#endif
