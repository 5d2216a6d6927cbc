// Dotted text of an IPv4 address, as the adapter list shows it.
#pragma once

#include <cstdint>

namespace talvik {

// `address` holds the four octets in transmission order (as in_addr.s_addr
// does); the text is "a.b.c.d", lowest-addressed octet first. The text lives
// in one of twelve rotating buffers and stays valid for twelve further calls.
// Not thread-safe: the adapter list calls it from one thread.
const char* IpToText(std::uint32_t address);

// Buffer the next call will use is the one after this index (0 at start).
void ResetIpToTextForTesting();

}  // namespace talvik
