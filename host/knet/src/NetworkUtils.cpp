/*
 * Formats a byte count in the largest 1024-based unit it reaches, up to GB: 1023 stays in B, 1536
 * becomes "1.500 KB".
 */
#include "kNet/NetworkUtils.h"

#include <cstdio>

namespace kNet
{
std::string FormatBytes(double numBytes)
{
    char text[64];
    const double k = 1024.0;
    if (numBytes < k)
        std::snprintf(text, sizeof(text), "%.2f B", numBytes);
    else if (numBytes < k * k)
        std::snprintf(text, sizeof(text), "%.3f KB", numBytes / k);
    else if (numBytes < k * k * k)
        std::snprintf(text, sizeof(text), "%.3f MB", numBytes / (k * k));
    else
        std::snprintf(text, sizeof(text), "%.3f GB", numBytes / (k * k * k));
    return text;
}

}
