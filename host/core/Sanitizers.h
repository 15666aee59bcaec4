// Whether this build runs under the address sanitizer (scripts/sanitize).
// Its shadow memory takes terabytes of address space and its quarantine
// keeps freed memory for a while, so address-space limits cannot be set
// and memory figures do not mean what they do in a normal build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DARIZI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DARIZI_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef DARIZI_ADDRESS_SANITIZER
#define DARIZI_ADDRESS_SANITIZER 0
#endif
