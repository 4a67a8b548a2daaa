// Tests of which coding paths the line coders take, by the counts of a test build of the library: for each kind of
// page the expected kernels must have run, so that a change of the hand-over rules cannot leave a kernel untested
// while the byte-exact tests still pass. Run over the build with the machine's kernels and over the plain C++ one.
#include "jbfcount.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using jbftest::Image;
using jbftest::MakeImage;
using jbftest::Pattern;

// The forms this build's kernels take, as the library chooses them.
#if defined(__x86_64__) && !defined(JBF_PORTABLE)
constexpr bool kAsmPick = true;
#else
constexpr bool kAsmPick = false;
#endif
#if defined(__SSE2__) && !defined(JBF_PORTABLE)
constexpr bool kSse2Contexts = true;
#else
constexpr bool kSse2Contexts = false;
#endif

// How many of a page's bytes a path codes.
enum class Share { None, Some, Most };

void ExpectShare(uint64_t bytes, uint64_t total, Share share, const char* path) {
  SCOPED_TRACE(path);
  switch (share) {
    case Share::None: EXPECT_EQ(bytes, 0u); break;
    case Share::Some: EXPECT_GT(bytes, 0u); break;
    case Share::Most: EXPECT_GT(bytes, total / 2); break;
  }
}

TEST(JbfKernels, EachKindOfPageTakesItsPaths) {
  const Image blank = MakeImage(1728, 64, 1, Pattern::Blank);
  const Image text = MakeImage(1728, 64, 1, Pattern::Text, 13);
  const Image noise = MakeImage(1000, 40, 1, Pattern::Random, 14, 0.5);
  const Image photo = MakeImage(1728, 64, 1, Pattern::Dither, 16);
  struct Case {
    const char* name;
    const Image& image;
    int options;
    Share zeroRuns, branchy, select;
  };
  // Blank pages are runs only; noise is the select kernel's once a few bytes have shown it hard; the dense glyphs of
  // the text page and the darker parts of the dithered photo switch between the loops, and with the two-line
  // template the photo's branches predict well enough to stay in the branchy loop.
  const Case cases[] = {
      {"blank", blank, 0, Share::Most, Share::None, Share::None},
      {"blank, two-line", blank, JBF_OPT_LRLTWO, Share::Most, Share::None, Share::None},
      {"text", text, 0, Share::Some, Share::Some, Share::Some},
      {"text, two-line", text, JBF_OPT_LRLTWO, Share::Some, Share::Some, Share::Some},
      {"noise", noise, 0, Share::None, Share::Some, Share::Most},
      {"noise, two-line", noise, JBF_OPT_LRLTWO, Share::None, Share::Some, Share::Most},
      {"dithered photo", photo, 0, Share::Some, Share::Most, Share::Some},
      {"dithered photo, two-line", photo, JBF_OPT_LRLTWO, Share::Some, Share::Most, Share::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jbfCountReset();
    const jbftest::Encoded encoded = jbftest::Encode(c.image, {.options = c.options});
    ASSERT_EQ(encoded.error, 0);
    const uint64_t zeroRuns = jbfCountGet(JbfPath::ZeroRunBytes);
    const uint64_t branchy = jbfCountGet(JbfPath::BranchyBytes);
    const uint64_t select = jbfCountGet(JbfPath::SelectBytes);
    const uint64_t total = uint64_t{c.image.height} * (c.image.width / 8);
    EXPECT_EQ(zeroRuns + branchy + select, total) << "every whole byte is coded by exactly one path";
    ExpectShare(zeroRuns, total, c.zeroRuns, "all-zero runs");
    ExpectShare(branchy, total, c.branchy, "branchy loop");
    ExpectShare(select, total, c.select, "select kernel");
    EXPECT_EQ(jbfCountGet(JbfPath::SelectEntries) > 0, select > 0);
    EXPECT_EQ(jbfCountGet(JbfPath::SelectAsmBytes), kAsmPick ? select : 0);
    const bool threeLine = (c.options & JBF_OPT_LRLTWO) == 0;
    EXPECT_EQ(jbfCountGet(JbfPath::Sse2ContextBytes), kSse2Contexts && threeLine ? branchy + select : 0);
  }
}

}  // namespace
