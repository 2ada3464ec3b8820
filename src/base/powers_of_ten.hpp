// The powers of ten a 64-bit word holds, 10^0 to 10^19: one table for the
// decimal type's scaling and for the exact roundings of published amounts.
#pragma once

#include <cstdint>

namespace dva {

// Maps an exponent k to 10^k by plain indexing, so kPow10u64[3] is 1000. The index must stay
// within 0 to 19: 10^20 no longer fits in 64 bits, and a larger scale has to be applied in several
// steps. The last entry, 10^19, lies above the signed 64-bit maximum of about 9.22 * 10^18, so the
// element type must remain unsigned. Being inline, the table is one object shared by every file
// that includes it.
inline constexpr std::uint64_t kPow10u64[20] = {1ull,
                                                10ull,
                                                100ull,
                                                1000ull,
                                                10000ull,
                                                100000ull,
                                                1000000ull,
                                                10000000ull,
                                                100000000ull,
                                                1000000000ull,
                                                10000000000ull,
                                                100000000000ull,
                                                1000000000000ull,
                                                10000000000000ull,
                                                100000000000000ull,
                                                1000000000000000ull,
                                                10000000000000000ull,
                                                100000000000000000ull,
                                                1000000000000000000ull,
                                                10000000000000000000ull};

}  // namespace dva
