// jbig_test.cpp - jbigfilter as the spooler runs it: the chunk container, decoding every page back, the peer
// encoder's bytes, and every way a page can fail.
#include "jbig.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"
#include "pagestream.h"
#include "t82decode.h"

namespace {

// Runs the filter as a process on synthetic raster streams and compares its exit status, its
// stderr lines and its output with what the input calls for. MakePage builds the pages, Stream
// joins them into one input, and the fixture's Run feeds that to the filter. ParseOutput then cuts
// the output into headers and chunks, and ExpectCodedPage decodes a page's joined chunks and
// compares them with the lines that went in. The last two tests call data_out and the memory
// handlers directly, without a process.
const std::string kFilter = JBIG_FILTER;

struct Page {
  KQRasterHeader header;
  std::string lines;  // Height x BytesPerLine bytes
};

enum class Pattern { kWhite, kBlack, kRandom, kText };

// The same arguments give the same page, since the generator starts from the seed; two random
// pages of one size need different seeds to differ. The Opaque fields get distinct values so that
// the header comparison in ExpectCodedPage notices one that is lost or swapped.
Page MakePage(uint32_t height, int32_t bytes_per_line, Pattern pattern, uint32_t seed = 1) {
  Page page{MakeHeader(height, bytes_per_line, 1), {}};
  page.header.Opaque0 = 0x11111111;
  page.header.Opaque28 = 0x22222222;
  page.header.Copies = 3;
  page.header.Opaque56 = 0x33333333;
  page.header.DataSize = 12345;  // replaced in the output
  std::mt19937 rng(seed);
  const size_t bpl = static_cast<size_t>(bytes_per_line);
  page.lines.resize(height * bpl);
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < bpl; ++x) {
      uint8_t byte = 0;
      switch (pattern) {
        case Pattern::kWhite: byte = 0; break;
        case Pattern::kBlack: byte = 0xFF; break;
        case Pattern::kRandom: byte = static_cast<uint8_t>(rng()); break;
        case Pattern::kText:  // glyph-like blocks on rows of "text"
          // Rows 14 to 23 of every 24 are blank, and so is every fourth 3-byte cell, shifted by
          // one cell per text row: bytes 0 to 2 in row 0, bytes 9 to 11 in row 24. Byte 3 of row 0
          // is 0x3C ^ 39 = 0x1B.
          byte = (y % 24 < 14 && (x / 3 + y / 24) % 4 != 0) ? static_cast<uint8_t>(0x3C ^ (y * 7 + x * 13)) : 0;
          break;
      }
      page.lines[y * bpl + x] = static_cast<char>(byte);
    }
  }
  return page;
}

std::string Stream(const std::vector<Page>& pages) {
  std::string s;
  for (const Page& p : pages) s += PageBytes(p.header, p.lines);
  return s;
}

struct CodedPage {
  KQRasterHeader header;
  std::vector<std::string> chunks;
  // The length words are left out, so the result is the plain T.82 image that a decoder or the
  // peer encoder's output can be held against.
  std::string Payload() const {
    std::string joined;
    for (const auto& c : chunks) joined += c;
    return joined;
  }
};

// The output's pages, each a header and Height + 1 chunks filling exactly DataSize bytes; fails the test where the
// output is not that.
std::vector<CodedPage> ParseOutput(const std::string& out) {
  std::vector<JbigPage> read;
  std::string error;
  // An ASSERT_ macro cannot be used in a function that returns a value, so a broken container is
  // only recorded here; callers assert the page count before they index.
  EXPECT_TRUE(ReadJbigPages(ByteSpan(out), &read, &error)) << error;
  std::vector<CodedPage> pages;
  for (const JbigPage& page : read) {
    CodedPage coded{page.header, {}};
    const auto* payload = reinterpret_cast<const char*>(page.chunks.entity.data());
    // The chunks lie back to back, so each length also moves the start of the next one. Lengths
    // 20, 0, 7 give chunks at offsets 0, 20 and 20, the middle one empty.
    for (const uint32_t length : page.chunks.lengths) {
      coded.chunks.emplace_back(payload, length);
      payload += length;
    }
    pages.push_back(std::move(coded));
  }
  return pages;
}

std::string ImageHeader(uint32_t width, uint32_t height) {
  // Numbers are big-endian: a width of 4960 (620 bytes) becomes 0, 0, 0x13, 0x60. The height
  // appears twice, as image height and as stripe height, because PageCoder::Begin sets both to the
  // same value.
  const uint8_t bytes[20] = {0, 0, 1, 0,
                             uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                             uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                             uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                             0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), 20);
}

// Checks one coded page against its input page: header fields, chunk 0, and the decoded image.
void ExpectCodedPage(const CodedPage& coded, const Page& page) {
  KQRasterHeader expected = page.header;
  expected.DataCoding = 2;
  expected.DataFormat = 8;
  // Taken from the output because the coded length is not known beforehand; ParseOutput has
  // already held it against the chunks.
  expected.DataSize = coded.header.DataSize;
  EXPECT_EQ(std::memcmp(&coded.header, &expected, sizeof expected), 0) << "header fields other than the three changed";
  // Stops this helper before the chunks are indexed. The calling test goes on with its next page.
  ASSERT_EQ(coded.chunks.size(), page.header.Height + 1);
  EXPECT_EQ(coded.chunks[0], ImageHeader(8 * static_cast<uint32_t>(page.header.BytesPerLine), page.header.Height));
  const std::string payload = coded.Payload();
  const t82::DecodeResult decoded =
      t82::DecodeBie(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.image.planes.size(), 1u);
  const auto& plane = decoded.image.planes[0];
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary pages.
  EXPECT_TRUE(std::string(plane.begin(), plane.end()) == page.lines) << "decoded page differs from the input";
}

// Each test gets a fixture object of its own, and with it a fresh folder and PPD file.
class JbigFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppd_ = dir_.File("printer.ppd");
    WriteFile(ppd_, MakePpd("KQ"));
  }
  FilterRun Run(const std::string& input, FilterRunOptions options = {}) {
    options.ppd = ppd_;  // the job ignores the PPD, but the frame opens one
    return RunFilter(kFilter, FilterArgs(), input, options, "jbigfilter");
  }
  TempDir dir_;
  std::string ppd_;
};

TEST_F(JbigFilterTest, MultiPageStreamsDecodeBackToTheirLines) {
  // The sizes change from page to page because one PageCoder serves the whole job: the third job
  // goes from 7-byte to 13-byte to 1-byte lines, so settings or buffers kept from the page before
  // would show.
  const std::vector<std::vector<Page>> jobs = {
      {MakePage(1, 1, Pattern::kRandom), MakePage(5, 1, Pattern::kBlack)},
      {MakePage(40, 620, Pattern::kText), MakePage(3, 620, Pattern::kRandom, 2), MakePage(17, 620, Pattern::kWhite)},
      {MakePage(33, 7, Pattern::kRandom, 3), MakePage(2, 13, Pattern::kText), MakePage(1, 1, Pattern::kWhite)},
  };
  for (const auto& job : jobs) {
    const FilterRun run = Run(Stream(job));
    ASSERT_EQ(run.status, 0) << run.err;
    Lines reported;
    for (size_t i = 0; i < job.size(); ++i) reported.push_back("PAGE: " + std::to_string(i + 1) + " 3");
    // The whole of stderr is compared, so a stray message on a good page fails the test too.
    EXPECT_EQ(run.stderr_lines, reported);
    const auto coded = ParseOutput(run.out);
    ASSERT_EQ(coded.size(), job.size());
    for (size_t i = 0; i < job.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectCodedPage(coded[i], job[i]);
    }
  }
}

// CUPS counts a job's pages from the PAGE: lines of the chain's last filter: page number and copies.
TEST_F(JbigFilterTest, ReportsEveryPageWrittenWithItsCopies) {
  std::vector<Page> pages;
  // Counts below 1 are reported as one copy: 0 and -2 both come out as 1.
  for (const int32_t copies : {3, 0, -2, 1}) {
    pages.push_back(MakePage(4, 2, Pattern::kText));
    pages.back().header.Copies = copies;
  }
  const FilterRun run = Run(Stream(pages));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.stderr_lines, (Lines{"PAGE: 1 3", "PAGE: 2 1", "PAGE: 3 1", "PAGE: 4 1"}));
}

TEST_F(JbigFilterTest, WhitePageHasEmptyLineChunksAndEndsInTheLastChunk) {
  const Page page = MakePage(50, 10, Pattern::kWhite);
  const FilterRun run = Run(Stream({page}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto coded = ParseOutput(run.out);
  ASSERT_EQ(coded.size(), 1u);
  ASSERT_EQ(coded[0].chunks.size(), 51u);
  size_t empty = 0;
  // Covers chunks 1 to 49, leaving out the image header and the last line's chunk, which carries
  // the end of the stripe. The coder emits bytes only as they settle, so uniform lines mostly
  // yield none.
  for (size_t k = 1; k < 50; ++k) empty += coded[0].chunks[k].empty();
  EXPECT_GT(empty, 40u);
  const std::string& last = coded[0].chunks[50];
  // Without two bytes, size() - 2 would wrap around and substr would throw.
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last.substr(last.size() - 2), std::string("\xFF\x03", 2));  // the stripe's end
  ExpectCodedPage(coded[0], page);
}

// Writes a page as a binary PBM for the peer encoder.
std::string Pbm(const Page& page) {
  // The width is a multiple of 8, so PBM rows need no padding and the page's lines can follow the
  // text header unchanged.
  return "P4\n" + std::to_string(8 * page.header.BytesPerLine) + " " + std::to_string(page.header.Height) + "\n" +
         page.lines;
}

TEST_F(JbigFilterTest, PayloadEqualsThePeerEncodersBytes) {
  if (::access("/usr/bin/pbmtojbg", X_OK) != 0) GTEST_SKIP() << "pbmtojbg (jbigkit-bin) not installed";
  const std::vector<Page> pages = {MakePage(60, 40, Pattern::kText), MakePage(30, 25, Pattern::kRandom, 9),
                                   MakePage(7, 3, Pattern::kBlack), MakePage(20, 8, Pattern::kWhite)};
  const FilterRun run = Run(Stream(pages));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto coded = ParseOutput(run.out);
  ASSERT_EQ(coded.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    // Passed as the peer's stripe height to get a single stripe as well. The other options have to
    // match the encoder's settings too: two streams can decode to the same image and still differ
    // in their bytes.
    const std::string height = std::to_string(pages[i].header.Height);
    const FilterRun peer = RunFilter("/usr/bin/pbmtojbg", {"-q", "-s", height, "-m", "0", "-o", "0", "-p", "0", "-r"},
                                     Pbm(pages[i]));
    ASSERT_EQ(peer.status, 0) << peer.err;
    EXPECT_TRUE(peer.out == coded[i].Payload()) << "differs from pbmtojbg";
  }
}

TEST_F(JbigFilterTest, EmptyInputIsSuccessWithEmptyOutput) {
  // Neither input holds a whole page header, so the page loop ends before its first round and the
  // job returns 0.
  for (const std::string& input : {std::string(), std::string(30, '\0')}) {
    const FilterRun run = Run(input);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.stderr_lines.empty()) << run.err;
  }
}

struct FailureCase {
  const char* name;
  std::string input;
  size_t complete_pages;  // pages that must stand complete in the output
  Lines lines;
};

// The bad page mostly follows two good ones, which shows that a failure leaves nothing of its own
// page in the output: header and chunks are written only once the page is coded.
TEST_F(JbigFilterTest, FailingPagesLeaveOnlyTheCompletePagesBefore) {
  const Page p1 = MakePage(9, 5, Pattern::kText), p2 = MakePage(4, 5, Pattern::kRandom);
  const Page p3 = MakePage(10, 5, Pattern::kRandom, 4);
  const std::string two = Stream({p1, p2});
  const std::string page3 = PageBytes(p3.header, p3.lines);
  const std::string tail = "ERROR: jbigfilter: ProcJobFile() Error.";
  const std::vector<FailureCase> cases = {
      {"height 0", two + PageBytes(MakeHeader(0, 5, 1), ""), 2,
       {"ERROR: compressPage error - 15", "DEBUG: JBIG: compressPage - error", tail}},
      {"input ends inside page 3", two + page3.substr(0, 60 + 3 * 5 + 2), 2,
       {"DEBUG: compressPage - read error:3", "ERROR: compressPage error - 0", "DEBUG: JBIG: compressPage - error",
        tail}},
      {"no lines at all", PageBytes(p3.header, ""), 0,
       {"DEBUG: compressPage - read error:0", "ERROR: compressPage error - 0", "DEBUG: JBIG: compressPage - error",
        tail}},
      {"BytesPerLine 0", two + PageBytes(MakeHeader(3, 0, 1), "abc"), 2,
       {"ERROR: jbig - unsupported line length 0.", "ERROR: compressPage error - 0",
        "DEBUG: JBIG: compressPage - error", tail}},
      {"BytesPerLine negative", PageBytes(MakeHeader(3, -8, 1), "abc"), 0,
       {"ERROR: jbig - unsupported line length -8.", "ERROR: compressPage error - 0",
        "DEBUG: JBIG: compressPage - error", tail}},
      {"width beyond 32 bits", PageBytes(MakeHeader(3, 0x20000000, 1), "abc"), 0,
       {"ERROR: jbig - unsupported line length 536870912.", "ERROR: compressPage error - 0",
        "DEBUG: JBIG: compressPage - error", tail}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterRun run = Run(c.input);
    EXPECT_EQ(run.status, 1);
    Lines expected;  // the pages written whole are reported, the failed one is not
    for (size_t i = 0; i < c.complete_pages; ++i) expected.push_back("PAGE: " + std::to_string(i + 1) + " 3");
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.stderr_lines, expected);
    const auto coded = ParseOutput(run.out);
    ASSERT_EQ(coded.size(), c.complete_pages);
    if (c.complete_pages == 2) {
      ExpectCodedPage(coded[0], p1);
      ExpectCodedPage(coded[1], p2);
    }
  }
}

TEST_F(JbigFilterTest, TemporaryFileFailureIsReported) {
  FilterRunOptions options;
  // cupsTempFd creates its file in TMPDIR, so a folder that does not exist makes it fail before
  // the encoder is begun, which is why the code below is 0.
  options.env["TMPDIR"] = dir_.File("no-such-folder");
  const FilterRun run = Run(Stream({MakePage(2, 2, Pattern::kBlack)}), options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stderr_lines,
            (Lines{"ERROR: jbig - cupsTempFd failed.", "ERROR: compressPage error - 0",
                   "DEBUG: JBIG: compressPage - error", "ERROR: jbigfilter: ProcJobFile() Error."}));
  EXPECT_TRUE(run.out.empty());
}

TEST_F(JbigFilterTest, OutputWriteErrorsEndTheJob) {
  const std::string input = Stream({MakePage(64, 100, Pattern::kRandom), MakePage(64, 100, Pattern::kRandom, 2)});
  // No PAGE: line is expected, since the first page already fails and the second is not tried. The
  // code is 0 because coding itself had succeeded.
  const Lines expected = {"ERROR: jbig - cannot write output.", "ERROR: compressPage error - 0",
                          "DEBUG: JBIG: compressPage - error", "ERROR: jbigfilter: ProcJobFile() Error."};
  {
    FilterRunOptions options;
    options.stdout_path = "/dev/full";
    const FilterRun run = Run(input, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_lines, expected);
  }
  {
    FilterRunOptions options;
    options.close_stdout_early = true;
    const FilterRun run = Run(input, options);
    // A broken pipe has to come back as a write error, not kill the process.
    EXPECT_FALSE(run.signaled) << "died by signal " << run.status - 128;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_lines, expected);
  }
}

// data_out, called directly: growth, and the error it records when the array cannot grow.
TEST(DataOut, GrowsForLongChunksAndRecordsAnErrorWhenItCannot) {
  JbfContext ctx{};
  ASSERT_EQ(jbfEncodeInitWithVersion(&ctx, 0, JBF_VERSION, JBF_REVISION, sizeof ctx), 0);
  // Starting at 2 bytes, the array grows to 64, 128, 256, 512 and 1024, so the loop passes through
  // five reallocations and the values checked afterwards must have survived them.
  ChunkBuffer chunk{static_cast<uint8_t*>(std::calloc(2, 1)), 0, 2};
  for (int i = 0; i < 1000; ++i) data_out(&ctx, i & 0xFF, &chunk);
  ASSERT_EQ(chunk.length, 1000u);
  EXPECT_GE(chunk.capacity, 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(chunk.data[i], i & 0xFF);
  EXPECT_EQ(jbfGetError(&ctx), 0);

  // A full buffer whose doubled size would not fit the 32-bit capacity: the byte is dropped, the error recorded.
  ChunkBuffer huge{chunk.data, 0x80000000u, 0x80000000u};
  // The buffer only claims to be full at 2^31 bytes and borrows the small array. Doubling gives
  // 2^32, so data_out returns before it reallocates or writes, and the array is still freed once,
  // through chunk.
  data_out(&ctx, 0x55, &huge);
  EXPECT_EQ(huge.length, 0x80000000u);
  EXPECT_EQ(jbfGetError(&ctx), JBIG_ERR_OUTPUT_MEMORY);
  EXPECT_EQ(jbfEncodeWriteHeader(&ctx), JBIG_ERR_OUTPUT_MEMORY);  // the encoder stops at its next call
  std::free(chunk.data);
}

TEST(MemoryHandlers, AllocateAndRelease) {
  void* block = myalloc(100, nullptr);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, 100);
  myfree(block, nullptr);
  // malloc(0) may return a non-null pointer, so the null here comes from the handler's own size
  // check.
  EXPECT_EQ(myalloc(0, nullptr), nullptr);
  EXPECT_EQ(myalloc(-1, nullptr), nullptr);
}

}  // namespace
