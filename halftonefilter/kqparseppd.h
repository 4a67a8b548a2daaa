// kqparseppd.h - the key/value pairs in the code of a PPD option's marked choice, and attribute values read straight
// from a PPD file.
#pragma once
#include <cups/ppd.h>

#include <cstddef>
#include <cstdint>

// Working limits: the code text between '<' and '>' (longer texts are refused), and the kept length of a key and of a
// value (longer ones are cut to their first 63 characters).
inline constexpr size_t KQ_CODE_MAX = 511;
inline constexpr size_t KQ_KEY_MAX = 63;
inline constexpr size_t KQ_VALUE_MAX = 63;
// KQGetPPDAttribute reads the file in pieces of at most this many characters; its destination must hold this many
// bytes (the longest value, 2046 characters, and the terminator).
inline constexpr size_t KQ_PPD_LINE_MAX = 2047;

struct KQCodeInfo {
  char* key;    // owned by the pair (malloc)
  char* value;  // owned by the pair (malloc); may be empty
};

struct KQMarkedCode {
  int32_t numCodeInfo;   // pairs held
  KQCodeInfo* codeInfo;  // numCodeInfo pairs, or null
};

// Appends to `code` the "/key value" pairs of the code of the marked choice of option `keyword`: the text after the
// first run of '<' up to the first '>'. Never clears `code`. Returns 0 (possibly no pairs), or -1 when the option has
// no marked choice, the choice has no code or no '<', the code text exceeds KQ_CODE_MAX ("WARNING: Code Length (%ld)
// exceeds limit."), all leaving `code` unchanged; or -1 when memory runs out ("WARNING: An error in AddCodeInfo."),
// leaving `code` empty. Release the pairs with KQFreeMarkedCode.
int KQParseMarkedCode(ppd_file_t* ppd, const char* keyword, KQMarkedCode* code);

// Frees every key, value and the array; leaves `code` empty. Accepts an empty record.
void KQFreeMarkedCode(KQMarkedCode* code);

// Scans the PPD file at `path` for the first line whose text from its second character begins with `name` and that
// holds a double quote, and copies the text after that quote up to the next quote (or the end of the line piece)
// into `destination`, which must hold KQ_PPD_LINE_MAX bytes. Lines longer than KQ_PPD_LINE_MAX are examined in
// pieces. Returns 0 when found; 1 when no line matches; -1 when the file cannot be opened or an argument is null.
int KQGetPPDAttribute(const char* path, const char* name, char* destination);
