// kqstring.h - character search, copy up to a stop character, and splitting a string into a list of items.
#pragma once
#include <cstddef>
#include <span>

// Longest item SeparateString builds (blanks removed); the characters of a longer item after this many are dropped.
inline constexpr size_t KQ_ITEM_MAX = 1023;

// Position of the first `c` in `string`; null when there is none, when `string` is null or empty, or when `c` is NUL.
const char* SkipUntil(const char* string, char c);

// Copies the characters of `source` before its first `stop` (all of them when there is none) into `destination` and
// terminates it with NUL. Returns the position in `source` where copying stopped: the stop character or the
// terminating NUL. `destination` must hold those characters and the terminator.
const char* StrCpyUntil(char* destination, const char* source, char stop);

// Bounded form: copies at most destination.size() - 1 of those characters and always terminates (nothing is written
// to an empty span). Returns the position in `source` of the first character not copied.
const char* StrCpyUntil(std::span<char> destination, const char* source, char stop);

// Splits `string` at `separator` into items with every blank (0x20) removed; empty items are dropped. On success
// stores the item count and, unless `string` is empty, a list of (separators + 2) slots holding the items in order
// and null after them; release it with ReleaseSeparatedList. Returns 0, or -1 when an argument is null or memory
// runs out (then no list is stored and nothing stays allocated).
int SeparateString(const char* string, char separator, int* count, char*** list);

// Frees every item up to the first null slot, then the list. A null list is ignored.
void ReleaseSeparatedList(char** list);
