// Export macro of the data exchange library (libVrDataExchange200.so).
#pragma once

#if defined(VRDATAEXCHANGE_EXPORTS)
#define VRDATAEXCHANGE_API __attribute__((visibility("default")))
#else
#define VRDATAEXCHANGE_API
#endif
