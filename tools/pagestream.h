// pagestream.h - walking a page raster stream page by page, and the pieces of a page the tools need.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kqraster.h"

// What a page holds, decided from its header: DataCoding 2 marks the chunk container that jbigfilter writes.
enum class PageKind { Grey, Bilevel, Colour, Jbig };

PageKind KindOfPage(const KQRasterHeader& header);
const char* PageKindName(PageKind kind);

// Bytes of the page's data after its header: DataSize for a JBIG page, Height x BytesPerLine otherwise. False when
// BytesPerLine is negative.
bool PageDataLength(const KQRasterHeader& header, uint64_t* length);

struct StreamPage {
  KQRasterHeader header{};
  uint64_t offset = 0;          // of the header within the stream
  std::vector<uint8_t> data;    // the page's data (empty when skipped)
};

enum class PageRead { Page, End, Error };

// Reads pages one after another. A stream that ends inside a header or inside a page's data is an error here
// (unlike the filters, which treat a partial header as the end): the tools look at streams to find such faults.
class PageReader {
 public:
  explicit PageReader(FILE* in) : in_(in) {}
  // With keep_data false the data is read and dropped, so memory stays small whatever the page's size.
  PageRead Next(StreamPage* page, bool keep_data, std::string* error);

 private:
  FILE* in_;
  uint64_t offset_ = 0;
};

// The chunk sequence of a JBIG page: chunk count, payload bytes and the joined payloads (the image entity).
struct ChunkSummary {
  uint64_t chunks = 0;
  uint64_t coded_bytes = 0;
  std::vector<uint8_t> entity;
  std::vector<uint32_t> lengths;  // of each chunk's payload, in order
};

// Splits a JBIG page's data into its length-prefixed chunks. False with a sentence in `error` when a length field
// runs past the data or the chunk count is not Height + 1.
bool ReadChunks(const KQRasterHeader& header, std::span<const uint8_t> data, ChunkSummary* summary,
                std::string* error);

// A JBIG page of a stream held in memory, its chunks split.
struct JbigPage {
  KQRasterHeader header{};
  uint64_t offset = 0;  // of the header within the stream
  ChunkSummary chunks;
};

// Reads every page of `stream` (jbigfilter's output) as a JBIG page. False with a sentence in `error` at the first
// fault: a cut header or page, a page that is not JBIG, or a broken chunk sequence; `pages` then holds the pages
// before it.
bool ReadJbigPages(std::span<const uint8_t> stream, std::vector<JbigPage>* pages, std::string* error);

// Names of the fifteen header words, in stream order, and access to a word by its index.
inline constexpr int kHeaderWords = 15;
const char* HeaderFieldName(int index);
int HeaderFieldIndex(std::string_view name);  // -1 when no field has that name
uint32_t HeaderWord(const KQRasterHeader& header, int index);
void SetHeaderWord(KQRasterHeader* header, int index, uint32_t value);
bool HeaderFieldIsSigned(int index);
