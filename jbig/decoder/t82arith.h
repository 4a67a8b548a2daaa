// t82arith.h - the adaptive binary arithmetic decoder of T.82 over one stripe's coded data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace t82 {

// Decodes the decisions of one stripe data entity. The data is the entity's bytes up to, not including, its end
// marker, still stuffed (0xFF 0x00 stands for 0xFF); past the end the decoder reads zero bytes, which restores the
// trailing zeros an encoder may leave out. The span must outlive the decoder.
class ArithDecoder {
 public:
  explicit ArithDecoder(std::span<const uint8_t> data);  // INITDEC

  // Decodes one decision in the context whose state byte is `state` (bit 7 the MPS, bits 0 to 6 the table index,
  // 0 to 112) and updates the state. Returns 0 or 1.
  int Decode(uint8_t& state);

 private:
  uint32_t ByteIn();
  void RenormD();

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint32_t c_ = 0;  // bits 16 to 31 are compared with A; new bytes enter at bits 8 to 15
  uint32_t a_ = 0x10000;
  int ct_ = 0;  // shifts left before the next byte is needed
};

}  // namespace t82
