// kqstring_fuzzer.cpp - the string helpers on arbitrary text: SkipUntil, both forms of StrCpyUntil and
// SeparateString, each compared with a plain model of what it must do. Input: separator byte, size of the bounded
// destination, then the text (up to its first NUL).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kqstring.h"

namespace {

// The loop runs one step past the text so that its end closes the last item. The separator is
// tested before the space, so a space can itself separate; otherwise spaces are dropped even
// inside an item. Empty items vanish: "a b,,c" split at ',' gives "ab" and "c".
std::vector<std::string> ModelItems(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c == separator || c == '\0') {
      if (!item.empty()) items.push_back(item.substr(0, KQ_ITEM_MAX));
      item.clear();
    } else if (c != ' ') {
      item += c;
    }
  }
  return items;
}

void CheckSkipUntil(const std::string& text, char c) {
  const char* found = SkipUntil(text.c_str(), c);
  // A NUL to look for counts as not found, although the C string ends in one.
  const size_t at = c == '\0' ? std::string::npos : text.find(c);
  if (at == std::string::npos)
    FUZZ_CHECK(found == nullptr);
  else
    FUZZ_CHECK(found == text.c_str() + at);
  FUZZ_CHECK(SkipUntil(nullptr, c) == nullptr);
}

void CheckStrCpyUntil(const std::string& text, char stop, size_t bounded_size) {
  // Without a stop character find gives npos, which min turns into the full length.
  const size_t stop_at = stop == '\0' ? text.size() : std::min(text.find(stop), text.size());
  // The destination has exactly the room the copy needs, on the heap so that one byte more is caught.
  std::unique_ptr<char[]> exact(new char[stop_at + 1]);
  FUZZ_CHECK(StrCpyUntil(exact.get(), text.c_str(), stop) == text.c_str() + stop_at);
  FUZZ_CHECK(std::string(exact.get()) == text.substr(0, stop_at));

  // Size 0 still gets one byte, so the 'x' has a place and shows whether anything was written.
  std::unique_ptr<char[]> bounded(new char[bounded_size == 0 ? 1 : bounded_size]);
  bounded[0] = 'x';
  const char* end = StrCpyUntil(std::span<char>(bounded.get(), bounded_size), text.c_str(), stop);
  if (bounded_size == 0) {
    FUZZ_CHECK(bounded[0] == 'x');
    FUZZ_CHECK(end == text.c_str());
    return;
  }
  // One byte is kept for the terminator: "abcdef" with no stop and size 4 copies "abc", and the
  // returned pointer stands at 'd'.
  const size_t copied = std::min(stop_at, bounded_size - 1);
  FUZZ_CHECK(end == text.c_str() + copied);
  FUZZ_CHECK(std::string(bounded.get()) == text.substr(0, copied));
}

void CheckSeparateString(const std::string& text, char separator) {
  // Starting at -1 keeps an unset count from passing as zero items.
  int count = -1;
  char** list = nullptr;
  FUZZ_CHECK(SeparateString(text.c_str(), separator, &count, &list) == 0);
  const std::vector<std::string> expected = ModelItems(text, separator);
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  // Only empty text gives a null list; text of separators alone gives a list holding just the
  // closing null.
  if (text.empty()) {
    FUZZ_CHECK(list == nullptr);
    return;
  }
  FUZZ_CHECK(list != nullptr);
  for (size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(list[i] != nullptr);
    FUZZ_CHECK(expected[i] == list[i]);
  }
  FUZZ_CHECK(list[expected.size()] == nullptr);
  ReleaseSeparatedList(list);

  FUZZ_CHECK(SeparateString(nullptr, separator, &count, &list) == -1);
  FUZZ_CHECK(SeparateString(text.c_str(), separator, nullptr, &list) == -1);
  FUZZ_CHECK(SeparateString(text.c_str(), separator, &count, nullptr) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader r({data, size});
  const char separator = static_cast<char>(r.U8());
  const size_t bounded_size = r.U8() % 48;
  const auto rest = r.Rest();
  std::string text(rest.begin(), rest.end());
  // The helpers see a C string, so the models must not see bytes after the first NUL.
  text = text.substr(0, text.find('\0'));

  CheckSkipUntil(text, separator);
  CheckStrCpyUntil(text, separator, bounded_size);
  CheckSeparateString(text, separator);
  // Releasing a null list has no result to compare; only a crash would show here.
  ReleaseSeparatedList(nullptr);
  return 0;
}
