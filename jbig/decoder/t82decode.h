// t82decode.h - decoder of single-resolution T.82 (JBIG1) bi-level image entities, used to check coded pages.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace t82 {

struct DecodedImage {
  uint32_t width = 0, height = 0;            // XD, and YD (after any NEWLEN)
  std::vector<std::vector<uint8_t>> planes;  // per plane: height rows of (width+7)/8 bytes, MSB first, pad bits 0
};

struct DecodeResult {
  bool ok = false;
  std::string error;  // why decoding failed; empty when ok
  DecodedImage image;
};

// Decodes a whole bi-level image entity (20-byte header, then marker segments and stripe data). Reads one
// resolution layer (initial layer 0, D 0) with 1 to 255 bit planes. Never throws; on any malformed, truncated or
// unsupported input (more layers, AT pixels on lines above, an image of more than 512 MiB) returns ok = false with
// a one-line reason and an empty image.
DecodeResult DecodeBie(std::span<const uint8_t> bie);

}  // namespace t82
