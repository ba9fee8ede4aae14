// The download size shown to the user, in decimal units. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace hub {

// "N MB" (no decimals) below 10^9 bytes, else "N.N GB"; the quotient is a
// double, rounded to the nearest printed value with exact ties to even.
std::string sizeText(int64_t bytes);

}  // namespace hub
