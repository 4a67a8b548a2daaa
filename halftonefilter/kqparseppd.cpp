// kqparseppd.cpp - marked-code pairs and the plain-text attribute reader.
#include "kqparseppd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "filehandle.h"

namespace {

// A NUL-terminated malloc copy of at most `limit` characters of `text`, or null when memory runs out.
char* CopyCut(std::string_view text, size_t limit) {
  text = text.substr(0, std::min(text.size(), limit));
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  // The view points into the middle of a longer string and has no NUL of its own, so the length
  // comes from it and the terminator is added by hand.
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Appends one pair. On failure empties `code` (pairs of earlier calls too) and reports it.
bool AddCodeInfo(KQMarkedCode* code, std::string_view key, std::string_view value) {
  bool ok = code->numCodeInfo < INT32_MAX;
  if (ok) {
    const size_t grown = size_t(code->numCodeInfo) + 1;
    // A failed realloc leaves the old array valid and still owned by `code`, so the result is
    // stored only once it is known to be non-null.
    auto* array = static_cast<KQCodeInfo*>(std::realloc(code->codeInfo, grown * sizeof(KQCodeInfo)));
    if (array == nullptr) {
      ok = false;
    } else {
      code->codeInfo = array;
      KQCodeInfo& pair = array[code->numCodeInfo++];
      // The count already includes this pair and realloc leaves its memory unset; nulling both
      // pointers lets KQFreeMarkedCode release a pair with only one copy made.
      pair = {nullptr, nullptr};
      pair.key = CopyCut(key, KQ_KEY_MAX);
      pair.value = CopyCut(value, KQ_VALUE_MAX);
      ok = pair.key != nullptr && pair.value != nullptr;
    }
  }
  if (!ok) {
    KQFreeMarkedCode(code);
    std::fputs("WARNING: An error in AddCodeInfo.\n", stderr);
  }
  return ok;
}

}  // namespace

// Appends to what `code` already holds, so it must arrive as {0, nullptr} or filled by an earlier
// call. Failures before the loop leave it untouched.
int KQParseMarkedCode(ppd_file_t* ppd, const char* keyword, KQMarkedCode* code) {
  if (ppd == nullptr || keyword == nullptr || code == nullptr) return -1;
  const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
  if (choice == nullptr || choice->code == nullptr) return -1;
  std::string_view text(choice->code);
  const size_t open = text.find('<');
  if (open == std::string_view::npos) return -1;
  text.remove_prefix(open);
  // Drops the whole run of '<': "<</A 1>>" becomes "/A 1". Text of nothing but '<' becomes empty,
  // which gives no pairs and still returns 0.
  text.remove_prefix(std::min(text.find_first_not_of('<'), text.size()));
  text = text.substr(0, text.find('>'));
  if (text.size() > KQ_CODE_MAX) {
    std::fprintf(stderr, "WARNING: Code Length (%ld) exceeds limit.\n", long(text.size()));
    return -1;
  }

  size_t at = 0;
  while (at < text.size()) {
    const size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) break;
    // A key ends at a blank only; a '/' inside it is part of the key.
    size_t value_start = text.find(' ', slash + 1);
    // npos is the largest size_t, so min turns "no blank found" into the end of the text.
    const size_t key_end = std::min(value_start, text.size());
    if (value_start != std::string_view::npos) value_start = text.find_first_not_of(' ', value_start);
    value_start = std::min(value_start, text.size());
    // The value keeps inner and trailing blanks: "/A 1 /B 2" gives "A" with "1 ", then "B" with
    // "2".
    const size_t value_end = std::min(text.find('/', value_start), text.size());
    if (!AddCodeInfo(code, text.substr(slash + 1, key_end - slash - 1),
                     text.substr(value_start, value_end - value_start))) {
      return -1;
    }
    at = value_end;
  }
  return 0;
}

void KQFreeMarkedCode(KQMarkedCode* code) {
  if (code == nullptr) return;
  if (code->codeInfo != nullptr) {
    for (int32_t i = 0; i < code->numCodeInfo; ++i) {
      std::free(code->codeInfo[i].key);
      std::free(code->codeInfo[i].value);
    }
    std::free(code->codeInfo);
  }
  // Resetting the record makes a second call harmless and lets the record be filled again.
  code->numCodeInfo = 0;
  code->codeInfo = nullptr;
}

int KQGetPPDAttribute(const char* path, const char* name, char* destination) {
  if (path == nullptr || name == nullptr || destination == nullptr) return -1;
  FileHandle file(std::fopen(path, "r"));
  if (!file) return -1;
  const std::string_view wanted(name);
  char line[KQ_PPD_LINE_MAX + 1];
  // A line longer than the buffer arrives in several pieces, each matched as if it were a line.
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    const std::string_view piece(line);  // a NUL byte in the file ends the piece early
    // The empty test must come first, since substr(1) throws on an empty view.
    if (piece.empty() || !piece.substr(1).starts_with(wanted)) continue;
    const size_t open = piece.find('"');
    if (open == std::string_view::npos) continue;  // no value on this line
    std::string_view value = piece.substr(open + 1);
    value = value.substr(0, value.find('"'));
    // The opening quote takes one character of the piece, so KQ_PPD_LINE_MAX bytes at
    // `destination` hold any value with its NUL.
    std::memcpy(destination, value.data(), value.size());
    destination[value.size()] = '\0';
    return 0;
  }
  return 1;
}
