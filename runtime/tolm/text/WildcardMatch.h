#pragma once
// Name matching with '*' and '?' wildcards.

namespace Tolm {

// True when the whole of `name` matches `pattern`: '*' stands for any run of characters
// (also none), '?' for exactly one, every other character for itself (case-sensitive,
// byte by byte). Time is at most proportional to the product of the two lengths. A null
// argument matches nothing (last error BadParameter).
bool WildcardMatch(const char* pattern, const char* name);

}  // namespace Tolm
