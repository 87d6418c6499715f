// Internal entry points of the two AES back ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok::aes_detail {

// Portable (bitsliced) code.
// useNi: the S-box of the key schedule through AES-NI (call only when the CPU
// has it); the bitsliced S-box otherwise.
void expandKey(const uint8_t* key, size_t keyLen, uint8_t* roundKeys, int& rounds,
               bool useNi = false);
void sliceRoundKeys(const uint8_t* roundKeys, int rounds, uint64_t* sliced);
void portableEncrypt(const uint64_t* sliced, int rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks);
void portableDecrypt(const uint64_t* sliced, int rounds, const uint8_t* in, uint8_t* out,
                     size_t blocks);
void portableSbox4(const uint8_t in[4], uint8_t out[4]);

// AES-NI code (call only when the CPU has AES-NI).
void niInverseKeys(const uint8_t* enc, int rounds, uint8_t* dec);
// The S-box of four bytes by AESENCLAST (the same word in all four columns
// makes ShiftRows a no-op).
void niSbox4(const uint8_t in[4], uint8_t out[4]);
void niEncryptEcb(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void niDecryptEcb(const uint8_t* dk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void niEncryptCbc(const uint8_t* rk, int rounds, uint8_t* iv, const uint8_t* in, uint8_t* out,
                  size_t blocks);
void niDecryptCbc(const uint8_t* dk, int rounds, uint8_t* iv, const uint8_t* in, uint8_t* out,
                  size_t blocks);
// Counter mode: the AVX encoding when the CPU has it, else niCtrSse (the
// legacy encoding, callable directly so that tests cover both).
void niCtr(const uint8_t* rk, int rounds, uint8_t* counter, bool wide, const uint8_t* in,
           uint8_t* out, size_t blocks);
void niCtrSse(const uint8_t* rk, int rounds, uint8_t* counter, bool wide, const uint8_t* in,
              uint8_t* out, size_t blocks);

}  // namespace varnok::aes_detail
