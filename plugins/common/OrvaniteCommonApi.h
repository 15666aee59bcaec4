// Export macro of the common plug-in library OrvaniteCommon.
#pragma once

#if defined(ORVANITE_COMMON_LIBRARY)
#define ORVANITE_COMMON_API __attribute__((visibility("default")))
#else
#define ORVANITE_COMMON_API
#endif
