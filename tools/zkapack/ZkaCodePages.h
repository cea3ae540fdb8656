// ZkaCodePages: the code-page tables of the character-code layer for the host tools, filled
// from the C library's iconv in the decoding direction only. The library's own rules then
// build the tables (codes in ascending order, the highest code of a character wins), so a
// name that the tools convert with the library's conversion is the name the library itself
// makes of the same text on Windows.
#pragma once

namespace zka {

// Installs the tables' source; call once before any conversion.
void UseHostCodePages();

}  // namespace zka
