#pragma once
// The random noise screen: pseudo-random bytes on the line until a key.

namespace scopetest {

void rand_NOISE();

} // namespace scopetest
