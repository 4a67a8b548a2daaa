// kqraster_test.cpp - page headers and the line reader on files and pipes.
#include "kqraster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filehandle.h"
#include "fixtures.h"

namespace {

// A read-only stream over a temporary file holding `bytes`.
FileHandle StreamOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return FileHandle(f);
}

// Fills the header through memcpy rather than by field names. Word i holds the byte i + 1 four
// times, so word 0 is 0x01010101 and word 14 is 0x0F0F0F0F. Each word therefore looks the same in
// either byte order, and a lost or shifted word shows up in a comparison.
KQRasterHeader SampleHeader() {
  KQRasterHeader h{};
  uint32_t words[15];
  for (uint32_t i = 0; i < 15; ++i) words[i] = 0x01010101u * (i + 1);
  std::memcpy(&h, words, sizeof h);
  return h;
}

// Exposes the whole header as raw bytes, so one string comparison covers every field and substr
// can cut a partial header.
std::string Bytes(const KQRasterHeader& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

// Feeds `bytes` into a pipe a few bytes at a time from another thread, then closes it.
class TricklePipe {
 public:
  // With the default piece of 7, a 60-byte header goes out as eight full writes and one of 4
  // bytes. The thread captures this, so the object must stay where it was constructed until the
  // thread is joined.
  explicit TricklePipe(std::string bytes, size_t piece = 7) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    writer_ = std::thread([this, bytes = std::move(bytes), piece] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        // A failed or short write ends the loop but still reaches the close below, so the reader
        // sees an end of file instead of waiting forever.
        if (::write(fds_[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fds_[1]);
    });
  }
  ~TricklePipe() {
    // Joining comes first: closing the read end while the thread is still writing would raise
    // SIGPIPE. Data left unread must fit in the pipe's buffer, or the thread blocks and so does
    // this join.
    writer_.join();
    ::close(fds_[0]);
  }
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::thread writer_;
};

TEST(KQRasterHeader, StreamReadAndWriteRoundTrip) {
  const KQRasterHeader h = SampleHeader();
  FileHandle out(std::tmpfile());
  ASSERT_EQ(WriteKQRasterHeader_FP(out.get(), &h), 1);
  // Going back to the start is also what allows a read to follow a write on the same stream.
  std::rewind(out.get());
  KQRasterHeader back{};
  ASSERT_EQ(ReadKQRasterHeader_FP(out.get(), &back), 1);
  EXPECT_EQ(Bytes(back), Bytes(h));
  EXPECT_EQ(ReadKQRasterHeader_FP(out.get(), &back), 0);  // end of stream
}

TEST(KQRasterHeader, EmptyOrPartialHeaderIsTheEndOfTheStream) {
  KQRasterHeader h{};
  EXPECT_EQ(ReadKQRasterHeader_FP(StreamOf("").get(), &h), 0);
  EXPECT_EQ(ReadKQRasterHeader_FP(StreamOf(Bytes(SampleHeader()).substr(0, 30)).get(), &h), 0);
  // One byte short of the full 60, the closest a partial header comes to a complete one.
  EXPECT_EQ(ReadKQRasterHeader_FP(StreamOf(Bytes(SampleHeader()).substr(0, 59)).get(), &h), 0);
}

TEST(KQRasterHeader, StreamWriteFailureIsZero) {
  FileHandle full(std::fopen("/dev/full", "w"));
  ASSERT_NE(full, nullptr);
  // Without buffering the device's error reaches the write itself; a buffered 60 bytes could
  // appear to succeed and fail only at a later flush.
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  const KQRasterHeader h = SampleHeader();
  EXPECT_EQ(WriteKQRasterHeader_FP(full.get(), &h), 0);
}

TEST(KQRasterHeader, DescriptorReadContinuesAfterShortReads) {
  const KQRasterHeader h = SampleHeader();
  // The pipe carries 90 bytes in pieces of 7, so the ninth piece (offsets 56 to 62) straddles the
  // end of the first header. The reader has to join short reads and still take nothing beyond byte
  // 60.
  TricklePipe pipe(Bytes(h) + Bytes(h).substr(0, 30), 7);
  KQRasterHeader back{};
  ASSERT_EQ(ReadKQRasterHeader(pipe.read_fd(), &back), 1);
  EXPECT_EQ(Bytes(back), Bytes(h));
  EXPECT_EQ(ReadKQRasterHeader(pipe.read_fd(), &back), 0);  // 30 bytes, then the end
}

TEST(KQRasterHeader, DescriptorWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const KQRasterHeader h = SampleHeader();
  // Writing and then reading on one thread works because a header fits in the pipe's buffer.
  ASSERT_EQ(WriteKQRasterHeader(fds[1], &h), 1);
  KQRasterHeader back{};
  ASSERT_EQ(ReadKQRasterHeader(fds[0], &back), 1);
  EXPECT_EQ(Bytes(back), Bytes(h));

  // A reader that went away: the write fails instead of repeating.
  ::close(fds[0]);
  // The default action of SIGPIPE would end the test process; ignored, the signal becomes an
  // ordinary write error. The previous handler is put back afterwards.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteKQRasterHeader(fds[1], &h), 0);
  std::signal(SIGPIPE, old);
  ::close(fds[1]);

  const int full = ::open("/dev/full", O_WRONLY);
  EXPECT_EQ(WriteKQRasterHeader(full, &h), 0);
  ::close(full);
}

struct LineCase {
  const char* name;
  int32_t bytes_per_line;
  uint32_t color_space;
  uint32_t data_format;
  std::vector<unsigned char> expected;
};

// Bytes count up from 1, so each output byte tells which source byte it came from, and for lines
// this short none equals the 0xFF padding.
std::vector<unsigned char> Source(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i + 1);
  return v;
}

TEST(ReadKQRasterLine, LayoutsAndPadding) {
  using V = std::vector<unsigned char>;
  // Grey lines are padded with 0xFF to a multiple of 8 bytes: 10 becomes 16, and 1 becomes 8.
  // Colour pixels take 4 bytes, the first of them 0xFF, and the pixel count is padded to a
  // multiple of 8: 9 source bytes are 3 pixels, hence 8 * 4 = 32 bytes.
  const LineCase cases[] = {
      {"grey 10", 10, 0, 0, V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"grey 8", 8, 4, 0, V{1, 2, 3, 4, 5, 6, 7, 8}},
      {"grey 1", 1, 0, 0, V{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"colour reversed", 9, 0, 5, [] {
         V v(32, 0xFF);
         // Data format 5 swaps the three bytes within each pixel while the pixels keep their
         // order.
         const unsigned char px[] = {3, 2, 1, 6, 5, 4, 9, 8, 7};
         for (int p = 0; p < 3; ++p)
           for (int b = 0; b < 3; ++b) v[4 * p + 1 + b] = px[3 * p + b];
         return v;
       }()},
      {"colour space 1", 9, 1, 0, [] {
         V v(32, 0xFF);
         for (int p = 0; p < 3; ++p)
           for (int b = 0; b < 3; ++b) v[4 * p + 1 + b] = static_cast<unsigned char>(3 * p + b + 1);
         return v;
       }()},
      {"colour space 2, one stray byte", 10, 2, 0, [] {
         V v(32, 0xFF);
         // Pixel 2 ends at v[11] with the value 9; the tenth source byte is consumed but appears
         // nowhere in the output.
         for (int p = 0; p < 3; ++p)
           for (int b = 0; b < 3; ++b) v[4 * p + 1 + b] = static_cast<unsigned char>(3 * p + b + 1);
         return v;
       }()},
      {"colour, two bytes: no whole pixel", 2, 1, 0, V{}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    KQRasterHeader h = MakeHeader(1, c.bytes_per_line, 8, c.color_space);
    h.DataFormat = c.data_format;
    // Must hold before the read, since the output buffer below is sized from the expected bytes.
    ASSERT_EQ(KQRasterLineOutputSize(&h), c.expected.size());
    const auto src = Source(static_cast<size_t>(c.bytes_per_line));
    FileHandle in = StreamOf(std::string(src.begin(), src.end()) + "next");
    // A guard region after the output shows that nothing is written past it.
    std::vector<unsigned char> out(c.expected.size() + 16, 0xAB);
    ASSERT_EQ(ReadKQRasterLine_FP(in.get(), &h, out.data()), 0);
    EXPECT_EQ(V(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
    EXPECT_EQ(V(out.begin() + static_cast<long>(c.expected.size()), out.end()), V(16, 0xAB));
    char next[5] = {};
    ASSERT_EQ(std::fread(next, 1, 4, in.get()), 4u);
    EXPECT_STREQ(next, "next");  // exactly the line's bytes were consumed
  }
}

TEST(ReadKQRasterLine, SkipModeSeeksOnFilesAndFailsOnPipes) {
  KQRasterHeader h = MakeHeader(2, 5);
  FileHandle in = StreamOf("aaaaabbbbb");
  // A null destination moves past the line without storing it, so the next read starts at the b's.
  ASSERT_EQ(ReadKQRasterLine_FP(in.get(), &h, nullptr), 0);
  std::vector<unsigned char> out(8);
  ASSERT_EQ(ReadKQRasterLine_FP(in.get(), &h, out.data()), 0);
  EXPECT_EQ(out[0], 'b');

  TricklePipe pipe("aaaaabbbbb");
  FileHandle piped = OpenDuplicateStream(pipe.read_fd(), "rb");
  testing::internal::CaptureStderr();
  // A pipe cannot seek, so the skip is reported as a failure.
  EXPECT_EQ(ReadKQRasterLine_FP(piped.get(), &h, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG : raster: cannot skip line.\n");
}

TEST(ReadKQRasterLine, BadLengthsFailCleanly) {
  struct Case {
    const char* name;
    int32_t bytes_per_line;
    std::string data;
  };
  // Truncated data and lengths of zero or less all have to end in the same -1 and the same
  // message.
  const Case cases[] = {
      {"truncated line", 10, "12345"},
      {"no data", 4, ""},
      {"zero length", 0, "abc"},
      {"negative length", -8, "abcdefgh"},
      {"most negative", INT32_MIN, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KQRasterHeader h = MakeHeader(1, c.bytes_per_line);
    std::vector<unsigned char> out(64);  // never written beyond the data that exists
    FileHandle in = StreamOf(c.data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadKQRasterLine_FP(in.get(), &h, out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG : raster: cannot read line.\n");
  }
  // A huge line read into a destination fails once the data runs out, without touching the destination beyond it.
  KQRasterHeader h = MakeHeader(1, INT32_MAX);
  std::vector<unsigned char> out(16, 0xAB);
  FileHandle in = StreamOf("short");
  testing::internal::CaptureStderr();
  // The destination is too small for the claimed line, but the reader stops at the end of the data before any copy.
  EXPECT_EQ(ReadKQRasterLine_FP(in.get(), &h, out.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG : raster: cannot read line.\n");
  EXPECT_EQ(out, std::vector<unsigned char>(16, 0xAB));
}

TEST(GetNumberOfCopies, Table) {
  struct Case {
    bool has_header;
    int32_t copies;
    int fallback;
    int expected;
  };
  // A header count of 2 or more wins over the fallback, while a count of 1 gives way to it: {1, 3}
  // gives 3 but {2, 3} gives 2. Without a header the fallback is used. The result does not drop
  // below 1, even for -5 or a fallback of -1.
  const Case cases[] = {
      {false, 0, 0, 1}, {false, 0, 4, 4},  {true, 1, 3, 3}, {true, 2, 3, 2},
      {true, 2, 0, 2},  {true, -5, 0, 1},  {true, 0, -1, 1}, {true, 1000, 7, 1000},
  };
  for (const Case& c : cases) {
    KQRasterHeader h{};
    h.Copies = c.copies;
    EXPECT_EQ(GetNumberOfCopies(c.has_header ? &h : nullptr, c.fallback), c.expected)
        << c.has_header << " " << c.copies << " " << c.fallback;
  }
}

}  // namespace
