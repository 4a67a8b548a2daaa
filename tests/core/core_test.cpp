// core_test.cpp - the page work run in process, line by line, as a front end other than the filters runs it: grey
// lines through the Halftoner and the PageCoder give the same bytes as halftonefilter | jbigfilter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"
#include "halftone.h"
#include "jbig.h"
#include "wolpoption.h"

namespace {

// A coded page held in memory: what a front end that writes a page at a time does.
class MemorySink : public ChunkSink {
 public:
  bool Write(std::span<const uint8_t> bytes) override {
    chunks.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::string chunks;
};

// A ramp with a diagonal pattern, so that every screen cell and the line ends are exercised.
std::string GreyLines(uint32_t height, int32_t width, uint32_t seed) {
  std::string data;
  for (uint32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) data.push_back(static_cast<char>((x * 255 / width + (x ^ y) * seed) & 0xFF));
  return data;
}

// The job settings halftonefilter works with: the sample PPD with the job's options marked.
class JobSettings {
 public:
  explicit JobSettings(const std::string& option_string) {
    ::setenv("PPD", SAMPLE_PPD, 1);
    ok_ = CreatePPDSetting(&ppd_, &num_options_, &options_, option_string.c_str()) == 0;
  }
  ~JobSettings() {
    if (ok_) ReleasePPDSetting(ppd_, num_options_, options_);
  }
  bool ok() const { return ok_; }
  ppd_file_t* ppd() const { return ppd_; }

 private:
  ppd_file_t* ppd_ = nullptr;
  int num_options_ = 0;
  cups_option_t* options_ = nullptr;
  bool ok_ = false;
};

// The pages through the core: the screen the PPD and options select, each line dithered and coded as it comes.
std::string CodeInProcess(const std::vector<std::pair<KQRasterHeader, std::string>>& pages, ppd_file_t* ppd) {
  long index = 0;
  EXPECT_EQ(GetScreenIndex(ppd, &index), 0);
  Halftoner halftoner;
  EXPECT_EQ(halftoner.LoadFromPpd(ppd, index), 0);
  PageCoder coder;
  std::string out;
  for (const auto& [grey, data] : pages) {
    KQRasterHeader mono = grey;
    mono.BitsPerPixel = 1;
    mono.BytesPerLine = (grey.BytesPerLine + 7) / 8;
    MemorySink sink;
    EXPECT_EQ(coder.Begin(mono, &sink), PageCoderStatus::kOk);
    std::vector<uint8_t> line(static_cast<size_t>(mono.BytesPerLine));
    const auto width = static_cast<size_t>(grey.BytesPerLine);
    for (uint32_t y = 0; y < grey.Height; ++y) {
      halftoner.ConvertLine(std::span(reinterpret_cast<const uint8_t*>(data.data()) + y * width, width), line, y);
      EXPECT_EQ(coder.AddLine(line.data()), PageCoderStatus::kOk);
    }
    EXPECT_EQ(coder.End(), PageCoderStatus::kOk);
    out += PageBytes(coder.Header(), sink.chunks);
  }
  return out;
}

TEST(DriverCore, CodesPagesLikeTheFilterChain) {
  const std::vector<std::string> option_strings = {"", "ZTHalftone=Dispersed ZTTonerSaver=True", "ZTHalftone=Cluster45"};
  std::vector<std::pair<KQRasterHeader, std::string>> pages;
  std::string stream;
  for (const auto& [height, width, seed] : {std::tuple{37u, 203, 3u}, std::tuple{64u, 4800, 1u}, std::tuple{1u, 1, 7u}}) {
    KQRasterHeader header = MakeHeader(height, width);
    header.DataSize = height * static_cast<uint32_t>(width);
    header.Copies = 2;
    header.Opaque0 = 0x5A5A5A5A;
    pages.emplace_back(header, GreyLines(height, width, seed));
    stream += PageBytes(header, pages.back().second);
  }
  for (const std::string& option_string : option_strings) {
    SCOPED_TRACE(option_string);
    FilterRunOptions options;
    options.ppd = SAMPLE_PPD;
    const FilterRun dithered = RunFilter(HALFTONE_FILTER, FilterArgs(option_string), stream, options);
    ASSERT_EQ(dithered.status, 0) << dithered.err;
    const FilterRun coded = RunFilter(JBIG_FILTER, FilterArgs(option_string), dithered.out, options);
    ASSERT_EQ(coded.status, 0) << coded.err;

    const JobSettings settings(option_string);
    ASSERT_TRUE(settings.ok());
    EXPECT_TRUE(CodeInProcess(pages, settings.ppd()) == coded.out) << "the core's pages differ from the chain's";
  }
}

// A sink that refuses fails the page; the coder then starts the next page afresh.
TEST(DriverCore, SinkFailureFailsOnlyThatPage) {
  class FailingSink : public ChunkSink {
   public:
    bool Write(std::span<const uint8_t>) override { return false; }
  } failing;
  KQRasterHeader header = MakeHeader(2, 1, 1);
  PageCoder coder;
  EXPECT_EQ(coder.Begin(header, &failing), PageCoderStatus::kSinkFailed);
  MemorySink sink;
  ASSERT_EQ(coder.Begin(header, &sink), PageCoderStatus::kOk);
  const uint8_t line[1] = {0x81};
  EXPECT_EQ(coder.AddLine(line), PageCoderStatus::kOk);
  EXPECT_EQ(coder.AddLine(line), PageCoderStatus::kOk);
  EXPECT_EQ(coder.End(), PageCoderStatus::kOk);
  EXPECT_EQ(coder.Header().DataSize, sink.chunks.size());
  EXPECT_EQ(coder.Header().DataFormat, KQ_DATA_FORMAT_JBIG);
}

}  // namespace
