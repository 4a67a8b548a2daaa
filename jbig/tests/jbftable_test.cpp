// Tests of jbftable: the stored form of the probability estimation table.
#include "jbftable.h"

#include <gtest/gtest.h>

namespace {

TEST(JbfTable, SampleRows) {
  struct Row {
    int index;
    uint16_t lsz;
    uint8_t nmps;
    uint8_t nlpsByte;
  };
  const Row rows[] = {
      {0, 0x5A1D, 1, 0x01}, {1, 0x2586, 2, 0x8E}, {13, 0x0001, 13, 0x8C}, {14, 0x5A7F, 15, 0x0F},
      {35, 0x002C, 9, 0xA1}, {80, 0x5832, 81, 0x50}, {111, 0x5522, 109, 0xF0}, {112, 0x59EB, 111, 0x70},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(JBF_LSZ[r.index], r.lsz);
    EXPECT_EQ(JBF_NMPS[r.index], r.nmps);
    EXPECT_EQ(JBF_NLPS[r.index], r.nlpsByte);
  }
}

TEST(JbfTable, SwitchRowsAreExactlyThoseWithBitSevenClear) {
  const std::vector<int> switchRows = {0, 14, 36, 64, 80, 88, 95, 105, 110, 112};
  std::vector<int> clear;
  for (int i = 0; i < JBF_STATES; ++i)
    if (!(JBF_NLPS[i] & 0x80)) clear.push_back(i);
  EXPECT_EQ(clear, switchRows);
  const std::vector<int> nextAfterLps = {1, 15, 37, 65, 80, 88, 95, 105, 110, 112};
  for (size_t k = 0; k < switchRows.size(); ++k) EXPECT_EQ(JBF_NLPS[switchRows[k]], nextAfterLps[k]);
}

TEST(JbfTable, NextStatesStayInTheTable) {
  for (int i = 0; i < JBF_STATES; ++i) {
    EXPECT_LT(JBF_NMPS[i], JBF_STATES);
    EXPECT_LT(JBF_NLPS[i] & 0x7F, JBF_STATES);
    EXPECT_GT(JBF_LSZ[i], 0);
    EXPECT_LE(JBF_LSZ[i], 0x5B12);
  }
}

// The coder's packed entries against the standard's rows: for every state byte and decision, the LSZ, the next state
// byte (NMPS keeping the MPS; NLPS switching it where SWTCH is 1), the doublings of LSZ and the renormalisation
// limit; and the select kernel's scaled entries and the quiet step against them.
TEST(JbfTable, PackedEntriesFollowTheStandardsRows) {
  for (int index = 0; index < JBF_STATES; ++index) {
    for (int mps = 0; mps < 2; ++mps) {
      for (int pixel = 0; pixel < 2; ++pixel) {
        SCOPED_TRACE(testing::Message() << "index " << index << " mps " << mps << " pixel " << pixel);
        const int state = index | mps << 7;
        const JbfCoderEntry& e = JBF_CODER[state ^ pixel << 7];
        const bool lps = pixel != mps;
        const int nextMps = lps && !(JBF_NLPS[index] & 0x80) ? 1 - mps : mps;
        const int nextIndex = lps ? JBF_NLPS[index] & 0x7F : JBF_NMPS[index];
        EXPECT_EQ(e.lsz, JBF_LSZ[index]);
        EXPECT_EQ(state ^ e.stateChange, nextIndex | nextMps << 7);
        EXPECT_GE(e.lsz << e.lszShifts, 0x8000);
        EXPECT_LT(e.lsz << e.lszShifts, 0x10000);
        EXPECT_EQ(e.quietLimit, lps ? 0xFFFF : 0x7FFF);
        EXPECT_EQ(e.lpsMask, lps ? -1 : 0);
        const JbfSelectEntry& select = JBF_SELECT[state ^ pixel << 7];
        EXPECT_EQ(select.lsz, e.lsz);
        EXPECT_EQ(select.lszNorm, e.lsz << e.lszShifts);
        EXPECT_EQ(select.lszShifts, e.lszShifts);
        EXPECT_EQ(select.stateChange, e.stateChange);
        EXPECT_EQ(select.lpsMask, e.lpsMask);
        EXPECT_EQ(JBF_QUIET[state ^ pixel << 7], lps ? 0x8001 : e.lsz);
      }
    }
  }
}

}  // namespace
