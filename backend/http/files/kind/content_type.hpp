#pragma once
#include <string_view>

namespace http {

// Content type for a file extension including its dot (".js"), compared case-insensitively,
// from the built-in table of web types merged with the system's mime.types files (built-in
// entries win). Empty when the extension is unknown. Thread-safe; the table is loaded once.
std::string_view ContentTypeByExtension(std::string_view extension);

// Tokenizes mime.types text ("type/subtype ext1 ext2 ...", '#' comments), calling `add` once
// per extension (as written, without a dot) in file order. Lines whose type is not a valid
// "token/token" are skipped. Exposed so the parser can be tested on fixed text.
void ParseMimeTypes(std::string_view text,
                    void (*add)(std::string_view extension, std::string_view type, void* context),
                    void* context);

}  // namespace http
