// The block sort of the bzip2 encoder: the order of the rotations of a block.
#pragma once

#include <cstdint>

namespace varnok::bzip2 {

// Writes to sa[0..n) the start positions of the block's rotations in
// ascending order. A multikey quicksort on 8-byte keys does most blocks; a
// block too repetitive for it is ordered by a linear-time suffix sort, unless
// it repeats a shorter string (its equal rotations keep the order prefix
// doubling gives them). The order is the one sortRotationsByDoubling gives.
void sortRotations(const unsigned char* block, uint32_t n, uint32_t* sa);

// The same order with prefix doubling in place of the suffix sort: the slower
// reference the fast path is checked against.
void sortRotationsByDoubling(const unsigned char* block, uint32_t n, uint32_t* sa);

// The rotation order by the suffix sort alone, equal rotations by ascending
// position.
void rotationOrderBySuffixSort(const unsigned char* block, uint32_t n, uint32_t* sa);

}  // namespace varnok::bzip2
