// kqstring.cpp - string search, bounded copies and separated lists.
#include "kqstring.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Splits text into a null-terminated array of heap strings, and finds or copies text up to a stop
// character. SeparateString gathers each item in a stack buffer, has CopyItem duplicate it, and
// keeps the array in a ListHandle until it succeeds. Until then this deleter frees a half-built
// list on an early return. That works because calloc leaves unfilled slots null, and
// ReleaseSeparatedList stops at the first null slot.
struct ListDeleter {
  void operator()(char** list) const { ReleaseSeparatedList(list); }
};
using ListHandle = std::unique_ptr<char*[], ListDeleter>;

// A NUL-terminated heap copy of `text` (malloc, freed by ReleaseSeparatedList), or null when memory runs out.
char* CopyItem(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

const char* SkipUntil(const char* string, char c) {
  if (string == nullptr || c == '\0') return nullptr;
  return std::strchr(string, c);
}

const char* StrCpyUntil(char* destination, const char* source, char stop) {
  const char* at = source;
  while (*at != '\0' && *at != stop) *destination++ = *at++;
  *destination = '\0';
  return at;
}

const char* StrCpyUntil(std::span<char> destination, const char* source, char stop) {
  if (destination.empty()) return source;
  const char* at = source;
  size_t n = 0;
  while (*at != '\0' && *at != stop && n + 1 < destination.size()) destination[n++] = *at++;
  destination[n] = '\0';
  return at;
}

int SeparateString(const char* string, char separator, int* count, char*** list) {
  if (string == nullptr || count == nullptr || list == nullptr) return -1;
  const std::string_view text(string);
  if (text.size() > size_t(INT_MAX)) return -1;  // the count could not hold the items
  if (text.empty()) {
    *count = 0;
    return 0;
  }
  // n separators give at most n + 1 items, and one more slot stays null as the end mark. "a,,b"
  // has 2 separators, so it gets 4 slots and fills two of them. With a NUL separator the whole
  // text is one item in 2 slots.
  const size_t separators = separator == '\0' ? 0 : size_t(std::count(text.begin(), text.end(), separator));
  ListHandle items(static_cast<char**>(std::calloc(separators + 2, sizeof(char*))));
  if (!items) return -1;

  char item[KQ_ITEM_MAX + 1];
  size_t length = 0;
  size_t stored = 0;
  // The terminating NUL ends the last item like a separator.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c == separator || c == '\0') {
      // An item that is empty or held only blanks has length 0 and takes no slot, so the filled
      // slots have no gaps.
      if (length > 0) {
        items[stored] = CopyItem(std::string_view(item, length));
        if (items[stored] == nullptr) return -1;
        ++stored;
        length = 0;
      }
    } else if (c != ' ' && length < KQ_ITEM_MAX) {
      item[length++] = c;
    }
  }
  *count = static_cast<int>(stored);
  *list = items.release();
  return 0;
}

void ReleaseSeparatedList(char** list) {
  if (list == nullptr) return;
  for (char** slot = list; *slot != nullptr; ++slot) std::free(*slot);
  std::free(list);
}
