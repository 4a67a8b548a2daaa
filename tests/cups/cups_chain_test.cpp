// Both filters under a real, private cupsd: a grey page stream submitted with lp goes through halftonefilter (our
// MIME conversion) and jbigfilter (the PPD's cupsFilter2) to a capturing backend; a broken stream stops its job.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "cupsd_harness.h"
#include "fixtures.h"
#include "pagestream.h"
#include "screens.h"
#include "t82decode.h"

namespace {

const char kPrinter[] = "wolptest";
const char kGreyFormat[] = "application/vnd.wolp-grey";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The screens of the sample screen file, made from the same description the build uses.
std::vector<Screen> SampleScreens() {
  std::vector<Screen> screens;
  std::string error;
  EXPECT_TRUE(ParseScreenText(ReadText(std::string(DATA_DIR) + "/quilm-lp2650-screens.txt"), &screens, &error))
      << error;
  return screens;
}

struct GreyPage {
  KQRasterHeader header;
  std::string data;
};

GreyPage MakeGreyPage(uint32_t height, int32_t width, uint32_t seed) {
  GreyPage page{MakeHeader(height, width), {}};
  page.header.Copies = 2;
  page.header.Opaque0 = 0x11223344;
  page.header.Opaque56 = seed;
  for (uint32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      page.data.push_back(static_cast<char>((x * 255 / width + ((x * 7 + y * 13 + seed) % 23)) & 0xFF));
  page.header.DataSize = static_cast<uint32_t>(page.data.size());
  return page;
}

// The 1-bit rows the halftone conversion must give: a pixel at or above its threshold sets its bit.
std::vector<uint8_t> Dither(const GreyPage& page, const Screen& screen) {
  const size_t width = static_cast<size_t>(page.header.BytesPerLine), stride = (width + 7) / 8;
  std::vector<uint8_t> rows(stride * page.header.Height, 0);
  for (size_t y = 0; y < page.header.Height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const uint8_t threshold = screen.thresholds[(y % screen.height) * screen.width + x % screen.width];
      if (static_cast<uint8_t>(page.data[y * width + x]) >= threshold) rows[y * stride + x / 8] |= 0x80 >> (x % 8);
    }
  return rows;
}

class CupsChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CupsdUnavailable()) GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(cupsd_.Prepare({HALFTONEFILTER, JBIGFILTER}, ReadText(std::string(DATA_DIR) + "/wolp.types"),
                               ReadText(std::string(DATA_DIR) + "/wolp.convs"), &error))
        << error;
    // The sample PPD and screen file, in a folder the filter user can read.
    const std::string screen_file = cupsd_.root() + "/share/quilm-lp2650.scr";
    const std::vector<uint8_t> screen_bytes = EncodeScreenFile(SampleScreens());
    WriteFile(screen_file, std::string(screen_bytes.begin(), screen_bytes.end()));
    std::string ppd = ReadText(std::string(DATA_DIR) + "/quilm-lp2650.ppd.in");
    ppd = Replace(Replace(ppd, "@WOLP_SCREEN_FILE@", screen_file), "@PROJECT_VERSION@", WOLP_VERSION);
    ppd_ = cupsd_.root() + "/share/quilm-test.ppd";
    WriteFile(ppd_, ppd);
    ASSERT_TRUE(cupsd_.Start(&error)) << error;
    const CommandResult added =
        RunCommand({"lpadmin", "-p", kPrinter, "-E", "-v", "wolpcapture:" + cupsd_.OutputFolder(), "-P", ppd_},
                   cupsd_.ClientEnv(), 20);
    ASSERT_EQ(added.status, 0) << added.output << cupsd_.ErrorLog();
  }

  // Submits a stream with lp and returns the job id (0 on failure).
  int Submit(const std::string& stream, const std::vector<std::string>& options) {
    const std::string path = cupsd_.root() + "/share/job-" + std::to_string(++submitted_) + ".kq";
    WriteFile(path, stream);
    std::vector<std::string> argv = {"lp", "-d", kPrinter, "-o", std::string("document-format=") + kGreyFormat};
    for (const auto& o : options) argv.insert(argv.end(), {"-o", o});
    argv.push_back(path);
    const CommandResult r = RunCommand(argv, cupsd_.ClientEnv(), 20);
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.output, m, std::regex(std::string(kPrinter) + "-([0-9]+)"))) {
      ADD_FAILURE() << "lp failed: " << r.output;
      return 0;
    }
    return std::stoi(m[1]);
  }

  PrivateCupsd cupsd_;
  std::string ppd_;
  int submitted_ = 0;
};

TEST_F(CupsChain, DithersWithTheSelectedScreenAndCodesEveryPage) {
  const std::vector<Screen> screens = SampleScreens();
  ASSERT_EQ(screens.size(), 6u);
  const GreyPage pages[] = {MakeGreyPage(61, 203, 1), MakeGreyPage(40, 64, 2)};
  std::string stream;
  for (const auto& p : pages) stream += PageBytes(p.header, p.data);

  // Dispersed (SCREENPRMINDEX 0) with the toner saver (3): entry 3, not the PPD's default entry 1.
  const int job = Submit(stream, {"ZTHalftone=Dispersed", "ZTTonerSaver=True"});
  ASSERT_GT(job, 0);
  const int state = cupsd_.WaitForJob(kPrinter, job, 30);
  ASSERT_EQ(state, kJobCompleted) << cupsd_.ErrorLog();

  const std::string out = ReadText(cupsd_.OutputFolder() + "/job-" + std::to_string(job) + ".out");
  FILE* in = fmemopen(const_cast<char*>(out.data()), out.size(), "rb");
  ASSERT_NE(in, nullptr);
  PageReader reader(in);
  for (const auto& expected : pages) {
    SCOPED_TRACE("page of " + std::to_string(expected.header.Height) + " lines");
    StreamPage page;
    std::string error;
    ASSERT_EQ(reader.Next(&page, true, &error), PageRead::Page) << error;
    const KQRasterHeader& h = page.header;
    EXPECT_EQ(h.DataCoding, 2u);
    EXPECT_EQ(h.DataFormat, 8u);
    EXPECT_EQ(h.BitsPerPixel, 1u);
    EXPECT_EQ(h.BytesPerLine, (expected.header.BytesPerLine + 7) / 8);
    EXPECT_EQ(h.Height, expected.header.Height);
    EXPECT_EQ(h.Copies, 2);
    EXPECT_EQ(h.Opaque0, expected.header.Opaque0);
    EXPECT_EQ(h.Opaque56, expected.header.Opaque56);
    ChunkSummary chunks;
    ASSERT_TRUE(ReadChunks(h, page.data, &chunks, &error)) << error;
    const t82::DecodeResult decoded = t82::DecodeBie(chunks.entity);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.image.planes.size(), 1u);
    const std::vector<uint8_t> dithered = Dither(expected, screens[3]);
    EXPECT_TRUE(decoded.image.planes[0] == dithered) << "decoded page differs from the dithered input";
    EXPECT_FALSE(Dither(expected, screens[1]) == dithered) << "test page does not tell the screens apart";
  }
  StreamPage extra;
  std::string error;
  EXPECT_EQ(reader.Next(&extra, false, &error), PageRead::End);
  std::fclose(in);
}

TEST_F(CupsChain, TruncatedStreamStopsTheJobWithAnError) {
  const GreyPage pages[] = {MakeGreyPage(20, 50, 3), MakeGreyPage(20, 50, 4)};
  std::string stream = PageBytes(pages[0].header, pages[0].data) + PageBytes(pages[1].header, pages[1].data);
  stream.resize(stream.size() - 10 * 50 - 7);  // the second page ends inside its 10th line

  const int job = Submit(stream, {});
  ASSERT_GT(job, 0);
  const int state = cupsd_.WaitForJob(kPrinter, job, 30);
  EXPECT_GE(state, kJobStopped) << "job did not end: " << cupsd_.ErrorLog();
  EXPECT_NE(state, kJobCompleted);
  // The scheduler files the filter's "ERROR:" line under the job.
  const std::string line = "[Job " + std::to_string(job) + "] ProcJobFile - File read failed. 9 ";
  std::string log;
  for (int i = 0; i < 50 && log.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = cupsd_.ErrorLog();
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

}  // namespace
