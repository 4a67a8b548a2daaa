// kqstring_test.cpp - character search, copies up to a stop character and separated lists.
#include "kqstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

TEST(SkipUntil, FindsTheFirstOccurrenceOnly) {
  const char text[] = "a,b,c";
  EXPECT_EQ(SkipUntil(text, ','), text + 1);
  EXPECT_EQ(SkipUntil(text, 'c'), text + 4);
  EXPECT_EQ(SkipUntil(text, 'x'), nullptr);
  EXPECT_EQ(SkipUntil("", ','), nullptr);
  // The terminator ends the search and is not itself found, unlike with strchr.
  EXPECT_EQ(SkipUntil(text, '\0'), nullptr);
  EXPECT_EQ(SkipUntil(nullptr, ','), nullptr);
}

TEST(StrCpyUntil, CopiesUpToTheStopCharacter) {
  // The returned pointer is checked as an offset into the source: at the stop character, or at the
  // terminator when there is none, as in `no stop` with 7.
  struct Case {
    const char* source;
    char stop;
    std::string copied;
    size_t stopped_at;
  };
  const Case cases[] = {
      {"key value", ' ', "key", 3}, {"no stop", '/', "no stop", 7}, {"/lead", '/', "", 0}, {"", '/', "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::array<char, 32> destination;
    destination.fill('#');
    EXPECT_EQ(StrCpyUntil(destination.data(), c.source, c.stop), c.source + c.stopped_at);
    EXPECT_EQ(std::string(destination.data()), c.copied);
  }
}

TEST(StrCpyUntil, BoundedFormCutsAndAlwaysTerminates) {
  const char source[] = "abcdefgh/rest";
  // One element more than the span passed below, so that the sixth can serve as a guard.
  std::array<char, 6> small;
  small.fill('#');
  // A span of 5 holds 4 characters and the terminator. The result points at `e`, the first
  // character not copied, so a caller can tell a cut from a stop at `/`.
  EXPECT_EQ(StrCpyUntil(std::span<char>(small.data(), 5), source, '/'), source + 4);
  EXPECT_EQ(std::string(small.data()), "abcd");
  EXPECT_EQ(small[5], '#');  // nothing written past the span
  std::array<char, 16> large;
  EXPECT_EQ(StrCpyUntil(std::span<char>(large), source, '/'), source + 8);
  EXPECT_EQ(std::string(large.data()), "abcdefgh");
  // A single element has room for the terminator only, so nothing is consumed and the source
  // itself is returned. The empty span below cannot take even that.
  std::array<char, 1> one{'#'};
  EXPECT_EQ(StrCpyUntil(std::span<char>(one), source, '/'), source);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(StrCpyUntil(std::span<char>(), source, '/'), source);
}

// The count starts at -1, a value no split yields, so a call that failed to set it would show.
struct Separated {
  int result = 0;
  int count = -1;
  bool has_list = false;
  std::vector<std::string> items;  // up to the first null slot
  size_t slots_checked_null = 0;   // null slots from the first null up to the allocated size
};

// Splits and reads back the list, including the null slots behind the items (the list has separators + 2 slots).
Separated Split(const std::string& text, char separator) {
  Separated s;
  char** list = nullptr;
  s.result = SeparateString(text.c_str(), separator, &s.count, &list);
  s.has_list = list != nullptr;
  if (list != nullptr) {
    // With n separators there are at most n + 1 items and one closing null. `A, B,,C ` has 3
    // separators and so 5 slots; its 3 items leave 2 null.
    const size_t slots = std::count(text.begin(), text.end(), separator) + 2;
    size_t i = 0;
    // The index carries over into the next loop, which checks the remaining slots. The bound keeps
    // the read inside the list even if no null slot ends it.
    for (; i < slots && list[i] != nullptr; ++i) s.items.emplace_back(list[i]);
    for (; i < slots; ++i) s.slots_checked_null += list[i] == nullptr ? 1 : 0;
  }
  // Releasing comes last because the items are copied out of the list first.
  ReleaseSeparatedList(list);
  return s;
}

TEST(SeparateString, SplitsDropsBlanksAndEmptyItems) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> items;
    size_t null_slots;
  };
  // Blanks are removed inside items too, and an item left with nothing is dropped. Text made only
  // of separators and blanks still gives a list, with null in every slot.
  const Case cases[] = {
      {"A, B,,C ", ',', {"A", "B", "C"}, 2},
      {"Half Tone", ',', {"HalfTone"}, 1},
      {" , ", ',', {}, 3},
      {",,", ',', {}, 4},
      {"ZTHalftone,ZTResolution", ',', {"ZTHalftone", "ZTResolution"}, 1},
      {"a\tb,c", ',', {"a\tb", "c"}, 1},  // only the blank is removed
      {"x;y", ',', {"x;y"}, 1},
      {"one", '\0', {"one"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Separated s = Split(c.text, c.separator);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.count, static_cast<int>(c.items.size()));
    EXPECT_TRUE(s.has_list);
    EXPECT_EQ(s.items, c.items);
    EXPECT_EQ(s.slots_checked_null, c.null_slots);
  }
}

TEST(SeparateString, EmptyStringGivesNoList) {
  int count = -1;
  char** list = nullptr;
  // Unlike ` , `, the empty string allocates nothing: the call succeeds but the list stays null,
  // so callers must not read it without checking.
  EXPECT_EQ(SeparateString("", ',', &count, &list), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
}

TEST(SeparateString, MissingArgumentsFail) {
  int count = 0;
  char** list = nullptr;
  EXPECT_EQ(SeparateString(nullptr, ',', &count, &list), -1);
  EXPECT_EQ(SeparateString("a", ',', nullptr, &list), -1);
  EXPECT_EQ(SeparateString("a", ',', &count, nullptr), -1);
  EXPECT_EQ(list, nullptr);
}

TEST(SeparateString, ItemsAreCutAtTheWorkingLimit) {
  const std::string exact(KQ_ITEM_MAX, 'x');
  const std::string longer = std::string(KQ_ITEM_MAX, 'y') + "zz";
  // Blanks do not count towards the limit.
  const std::string blanks = " " + std::string(KQ_ITEM_MAX - 1, 'w') + "   v";
  // The short last item shows that the limit applies to each item on its own and that splitting
  // goes on normally after a cut.
  const Separated s = Split(exact + "," + longer + "," + blanks + ",short", ',');
  ASSERT_EQ(s.result, 0);
  ASSERT_EQ(s.count, 4);
  EXPECT_EQ(s.items[0], exact);
  // The surplus `zz` is discarded and does not become an item of its own, so the count stays 4.
  EXPECT_EQ(s.items[1], std::string(KQ_ITEM_MAX, 'y'));
  // The `v` still fits: the leading blank and the three inner ones are skipped, which leaves
  // exactly KQ_ITEM_MAX characters.
  EXPECT_EQ(s.items[2], std::string(KQ_ITEM_MAX - 1, 'w') + "v");
  EXPECT_EQ(s.items[3], "short");
}

// Split relies on this, since it releases its list even when none was made.
TEST(ReleaseSeparatedList, AcceptsNull) { ReleaseSeparatedList(nullptr); }

}  // namespace
