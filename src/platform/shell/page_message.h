#pragma once
// The named texts handed to a page function (an event's name and payload, a reply's tag and
// envelope), in the form WebKit takes them. Building them costs a pass over every text, which
// for a large answer (the whole family list) is worth doing on the thread that made it; the
// result is immutable and may be handed to the main thread.
#include <glib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace glyphbarn_lib::platform {

// The text's buffer as a GBytes that owns it, without a copy.
GBytes* owned_bytes(std::string text);

// A text as a GVariant string, which must be UTF-8 without NUL: our JSON writers already
// replace invalid sequences, this keeps one slip from dropping the whole call (an invalid
// sequence or a NUL becomes U+FFFD). The text's buffer becomes the value's, without a copy.
// Returns a floating reference.
GVariant* page_text(std::string text);

// An a{sv} of texts, sunk and serialised; any thread.
using PageArgs = std::shared_ptr<GVariant>;
PageArgs page_args(std::vector<std::pair<const char*, std::string>> texts);

}  // namespace glyphbarn_lib::platform
