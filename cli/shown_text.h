// Names from an archive (or a user's list) as a terminal may show them: a
// control character in a name could hide what follows it, move the cursor
// or fake a line, so each is written as an escape, as `ls -b` does.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with \a \b \t \n \v \f \r for those, and every
// other control character (C0, DEL and the C1 range U+0080..U+009F) as a
// three-digit octal escape of its bytes; everything else as it is (a
// backslash too: on Windows it separates a name's folders).
std::string shown(std::string_view text);

} // namespace cli
