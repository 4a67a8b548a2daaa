// pagestream.cpp - page-by-page reading of raster streams for the tools.
#include "pagestream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Reads raster streams strictly forward, one page at a time, and splits JBIG data into its chunks.
// PageReader::Next takes a header, learns from PageDataLength how much follows and reads just
// that, so the next call starts at the next header. ReadJbigPages joins this with ReadChunks for a
// stream in memory. Header words are also reached by index, so the order of these names must match
// the layout of KQRasterHeader.
const char* const kFieldNames[kHeaderWords] = {"Opaque0",    "Height",     "BitsPerPixel", "BytesPerLine", "DataSize",
                                               "Opaque20",   "Opaque24",   "Opaque28",     "DataCoding",   "ColorSpace",
                                               "DataFormat", "Opaque44",   "Copies",       "Opaque52",     "Opaque56"};

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of p
// matters: bytes 10 01 00 00 in hexadecimal give 272.
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reads exactly `length` bytes, growing the buffer only as data arrives so a lying header cannot make us allocate.
bool ReadExactly(FILE* in, uint64_t length, bool keep, std::vector<uint8_t>* out, uint64_t* got) {
  constexpr size_t kStep = 1 << 20;
  std::vector<uint8_t> scratch;
  *got = 0;
  while (*got < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kStep, length - *got));
    uint8_t* dest;
    if (keep) {
      out->resize(static_cast<size_t>(*got) + want);
      dest = out->data() + *got;
    } else {
      // Unwanted data is read into a reused buffer and not sought over, so this works on a pipe
      // and still notices a stream that is cut short.
      scratch.resize(want);
      dest = scratch.data();
    }
    const size_t n = std::fread(dest, 1, want, in);
    *got += n;
    if (n < want) {
      // Drops the zero bytes that the resize added beyond what arrived.
      if (keep) out->resize(static_cast<size_t>(*got));
      return false;
    }
  }
  return true;
}

}  // namespace

// The order of the tests decides: DataCoding 2 wins over everything, and colour wins over bit
// depth, so ColorSpace 1 with BitsPerPixel 1 is colour. What fits no test is grey, whatever its
// BitsPerPixel.
PageKind KindOfPage(const KQRasterHeader& header) {
  if (header.DataCoding == 2) return PageKind::Jbig;
  if (header.ColorSpace == 1 || header.ColorSpace == 2 || header.DataFormat == 5) return PageKind::Colour;
  if (header.BitsPerPixel == 1) return PageKind::Bilevel;
  return PageKind::Grey;
}

const char* PageKindName(PageKind kind) {
  switch (kind) {
    case PageKind::Grey: return "grey";
    case PageKind::Bilevel: return "1-bit";
    case PageKind::Colour: return "colour";
    case PageKind::Jbig: return "jbig";
  }
  return "?";
}

// Raw pages go by Height x BytesPerLine and their DataSize is not consulted. The factors are
// widened first, since 70000 lines of 70000 bytes make 4900000000, beyond 32 bits.
bool PageDataLength(const KQRasterHeader& header, uint64_t* length) {
  if (KindOfPage(header) == PageKind::Jbig) {
    *length = header.DataSize;
    return true;
  }
  if (header.BytesPerLine < 0) return false;
  *length = uint64_t{header.Height} * static_cast<uint64_t>(header.BytesPerLine);
  return true;
}

PageRead PageReader::Next(StreamPage* page, bool keep_data, std::string* error) {
  uint8_t raw[sizeof(KQRasterHeader)];
  const size_t n = std::fread(raw, 1, sizeof raw, in_);
  // Only an end with no byte read is a proper end; a read error at this point goes on to the
  // message below.
  if (n == 0 && std::feof(in_)) return PageRead::End;
  if (n < sizeof raw) {
    *error = "stream ends inside a page header at byte " + std::to_string(offset_) + " (" + std::to_string(n) +
             " of 60 bytes)";
    return PageRead::Error;
  }
  page->offset = offset_;
  std::memcpy(&page->header, raw, sizeof raw);
  offset_ += sizeof raw;
  // A caller may reuse the page, and when nothing is kept or the length is 0, nothing else would
  // remove the old data.
  page->data.clear();
  uint64_t length = 0;
  if (!PageDataLength(page->header, &length)) {
    *error = "page at byte " + std::to_string(page->offset) + " has a negative BytesPerLine";
    return PageRead::Error;
  }
  uint64_t got = 0;
  const bool complete = ReadExactly(in_, length, keep_data, &page->data, &got);
  // Advanced before the check, so it counts the bytes of a partial page too.
  offset_ += got;
  if (!complete) {
    *error = "stream ends inside the data of the page at byte " + std::to_string(page->offset) + " (" +
             std::to_string(got) + " of " + std::to_string(length) + " bytes)";
    return PageRead::Error;
  }
  return PageRead::Page;
}

// Each chunk is a 4-byte length and that many bytes, and the payloads are joined in order in the
// entity. A length of 0 still counts as a chunk.
bool ReadChunks(const KQRasterHeader& header, std::span<const uint8_t> data, ChunkSummary* summary,
                std::string* error) {
  ChunkSummary s;
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 4) {
      *error = "chunk length field cut short at data byte " + std::to_string(pos);
      return false;
    }
    const uint32_t length = LittleEndian32(data.data() + pos);
    pos += 4;
    // Comparing with what is left keeps pos from ever passing the end, which the subtractions rely
    // on.
    if (length > data.size() - pos) {
      *error = "chunk " + std::to_string(s.chunks) + " claims " + std::to_string(length) + " bytes, only " +
               std::to_string(data.size() - pos) + " left in the page";
      return false;
    }
    s.entity.insert(s.entity.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                    data.begin() + static_cast<std::ptrdiff_t>(pos + length));
    s.lengths.push_back(length);
    s.coded_bytes += length;
    pos += length;
    ++s.chunks;
  }
  // A page of 3 lines needs 4 chunks. The sum is 64-bit, so the largest Height does not wrap to 0.
  // The summary is handed over even on a mismatch, unlike the failures above.
  if (s.chunks != uint64_t{header.Height} + 1) {
    *error = "page has " + std::to_string(s.chunks) + " chunks, Height + 1 = " +
             std::to_string(uint64_t{header.Height} + 1) + " expected";
    *summary = std::move(s);
    return false;
  }
  *summary = std::move(s);
  return true;
}

bool ReadJbigPages(std::span<const uint8_t> stream, std::vector<JbigPage>* pages, std::string* error) {
  // Answered early because fmemopen may refuse a size of 0.
  if (stream.empty()) return true;
  // The cast is needed for the signature of fmemopen; mode "rb" keeps the bytes from being
  // written.
  std::unique_ptr<FILE, decltype(&std::fclose)> in(
      fmemopen(const_cast<uint8_t*>(stream.data()), stream.size(), "rb"), &std::fclose);
  if (in == nullptr) {
    *error = "cannot read the stream from memory";
    return false;
  }
  PageReader reader(in.get());
  for (;;) {
    StreamPage page;
    const PageRead r = reader.Next(&page, true, error);
    // End is the one successful way out. Pages gathered before a failure stay in *pages.
    if (r != PageRead::Page) return r == PageRead::End;
    if (KindOfPage(page.header) != PageKind::Jbig) {
      *error = "page at byte " + std::to_string(page.offset) + " is not a JBIG page (DataCoding " +
               std::to_string(page.header.DataCoding) + ")";
      return false;
    }
    JbigPage jbig{page.header, page.offset, {}};
    if (!ReadChunks(page.header, page.data, &jbig.chunks, error)) return false;
    pages->push_back(std::move(jbig));
  }
}

const char* HeaderFieldName(int index) { return index >= 0 && index < kHeaderWords ? kFieldNames[index] : "?"; }

int HeaderFieldIndex(std::string_view name) {
  for (int i = 0; i < kHeaderWords; ++i)
    if (name == kFieldNames[i]) return i;
  return -1;
}

// The index must be from 0 to kHeaderWords - 1, so a -1 from HeaderFieldIndex has to be turned
// away first.
uint32_t HeaderWord(const KQRasterHeader& header, int index) {
  uint32_t words[kHeaderWords];
  std::memcpy(words, &header, sizeof words);
  return words[index];
}

void SetHeaderWord(KQRasterHeader* header, int index, uint32_t value) {
  uint32_t words[kHeaderWords];
  std::memcpy(words, header, sizeof words);
  words[index] = value;
  std::memcpy(header, words, sizeof words);
}

// These are BytesPerLine and Copies in kFieldNames; reordering the names means changing the
// numbers here.
bool HeaderFieldIsSigned(int index) { return index == 3 || index == 12; }
