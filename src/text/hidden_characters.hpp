// Characters that a terminal draws as nothing, or that reorder the text around them.
#pragma once

namespace ds {

// Default_Ignorable_Code_Point, Bidi_Control, and the line and paragraph separators (U+2028,
// U+2029), as the Unicode Character Database has them.
bool hidesOrReorders(char32_t codePoint);

}  // namespace ds
