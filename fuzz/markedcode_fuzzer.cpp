// markedcode_fuzzer.cpp - the marked-code parser and the plain-text attribute reader on arbitrary text. The input,
// split at NUL bytes, gives the codes of the marked choices of up to three options of a PPD built around them; every
// code is parsed into one record and the pairs are compared with a plain model. The raw input is also read as a PPD
// file by KQGetPPDAttribute, whose answer is compared with a model too.
#include <cups/ppd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "kqparseppd.h"
#include "ppd_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};

// What parsing `code` must append, or false when the parse must fail.
bool ModelParse(std::string_view code, Pairs& pairs) {
  const size_t open = code.find('<');
  if (open == std::string_view::npos) return false;
  size_t start = open;
  while (start < code.size() && code[start] == '<') ++start;
  std::string_view text = code.substr(start);
  text = text.substr(0, text.find('>'));
  if (text.size() > KQ_CODE_MAX) return false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) break;
    size_t key_end = text.find(' ', slash + 1);
    size_t value_start;
    if (key_end == std::string_view::npos) {
      key_end = value_start = text.size();
    } else {
      value_start = key_end;
      while (value_start < text.size() && text[value_start] == ' ') ++value_start;
    }
    const size_t value_end = std::min(text.find('/', value_start), text.size());
    pairs.emplace_back(std::string(text.substr(slash + 1, key_end - slash - 1).substr(0, KQ_KEY_MAX)),
                       std::string(text.substr(value_start, value_end - value_start).substr(0, KQ_VALUE_MAX)));
    at = value_end;
  }
  return true;
}

Pairs RecordPairs(const KQMarkedCode& record) {
  Pairs pairs;
  for (int32_t i = 0; i < record.numCodeInfo; ++i) {
    FUZZ_CHECK(record.codeInfo != nullptr && record.codeInfo[i].key != nullptr && record.codeInfo[i].value != nullptr);
    pairs.emplace_back(record.codeInfo[i].key, record.codeInfo[i].value);
  }
  return pairs;
}

void CheckMarkedCodes(const std::vector<std::string>& codes) {
  std::string options;
  for (size_t i = 0; i < codes.size(); ++i) options += OptionText({"Opt" + std::to_string(i), {{"C", codes[i]}}});
  const std::string text = MakePpd("KQ", options);
  fuzz::MemFile file({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdOpenFd(file.fd()));
  if (!ppd) return;
  ppdMarkDefaults(ppd.get());

  KQMarkedCode record{0, nullptr};
  Pairs expected;
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string name = "Opt" + std::to_string(i);
    const ppd_choice_t* choice = ppdFindMarkedChoice(ppd.get(), name.c_str());
    const Pairs before = RecordPairs(record);
    const int result = KQParseMarkedCode(ppd.get(), name.c_str(), &record);
    Pairs added;
    const bool parses = choice != nullptr && choice->code != nullptr && ModelParse(choice->code, added);
    FUZZ_CHECK(result == (parses ? 0 : -1));
    if (parses) expected.insert(expected.end(), added.begin(), added.end());
    FUZZ_CHECK(RecordPairs(record) == (parses ? expected : before));
  }
  FUZZ_CHECK(KQParseMarkedCode(ppd.get(), "NoSuchOption", &record) == -1);
  FUZZ_CHECK(RecordPairs(record) == expected);
  KQFreeMarkedCode(&record);
  FUZZ_CHECK(record.numCodeInfo == 0 && record.codeInfo == nullptr);
  KQFreeMarkedCode(&record);
}

// What KQGetPPDAttribute must find in `contents`: the file read in pieces as fgets with a 2048-byte buffer gives
// them, a NUL ending a piece early.
int ModelAttribute(std::string_view contents, std::string_view name, std::string& value) {
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find('\n', at);
    end = end == std::string_view::npos ? contents.size() : end + 1;
    end = std::min(end, at + KQ_PPD_LINE_MAX);
    std::string_view piece = contents.substr(at, end - at);
    at = end;
    piece = piece.substr(0, piece.find('\0'));
    if (piece.empty() || !piece.substr(1).starts_with(name)) continue;
    const size_t open = piece.find('"');
    if (open == std::string_view::npos) continue;
    const std::string_view rest = piece.substr(open + 1);
    value = std::string(rest.substr(0, rest.find('"')));
    return 0;
  }
  return 1;
}

void CheckAttributeReader(std::span<const uint8_t> data, std::string_view name) {
  fuzz::MemFile file(data);
  const std::string path = file.Path();
  std::unique_ptr<char[]> destination(new char[KQ_PPD_LINE_MAX]);
  const int result = KQGetPPDAttribute(path.c_str(), std::string(name).c_str(), destination.get());
  std::string expected;
  const int expected_result = ModelAttribute({reinterpret_cast<const char*>(data.data()), data.size()}, name, expected);
  FUZZ_CHECK(result == expected_result);
  if (result == 0) FUZZ_CHECK(expected == destination.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to three codes; a double quote would end the PPD's quoted value, so it becomes a single one.
  std::vector<std::string> codes(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      if (codes.size() == 3) break;
      codes.emplace_back();
    } else {
      codes.back() += data[i] == '"' ? '\'' : static_cast<char>(data[i]);
    }
  }
  CheckMarkedCodes(codes);

  static constexpr std::string_view kNames[] = {"Manufacturer", "Opt", "ScreenFilePath", "", "A"};
  CheckAttributeReader({data, size}, kNames[size % std::size(kNames)]);
  return 0;
}
