#pragma once
// The one rule every JSON text this system writes shares for single bytes: quote and
// backslash are escaped, and so is every control byte below 0x20, so the text is
// valid JSON whatever the string holds and reads back to the same bytes.

#include <string>

namespace qh::io {

// Appends `byte` as it stands inside a JSON string: \" and \\, the control bytes as
// \b \f \n \r \t or \u00XX (lower-case hex), any other byte unchanged. Callers that
// must emit valid UTF-8 deal with bytes of 0x80 and above before calling this.
void append_json_escaped_byte(std::string& out, char byte);

}  // namespace qh::io
