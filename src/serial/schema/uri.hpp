// URI references as schemas use them for "$id" and "$ref" (RFC 3986
// resolution; no network access anywhere).
#pragma once

#include <string>
#include <string_view>

namespace dva::serial::uri {

// ref resolved against base.
std::string resolve(std::string_view base, std::string_view ref);
// The URI without its fragment, and the fragment (without "#").
std::string_view without_fragment(std::string_view u);
std::string_view fragment(std::string_view u);
bool has_fragment(std::string_view u);
// %XX sequences decoded (invalid ones kept as they are).
std::string percent_decode(std::string_view s);

}  // namespace dva::serial::uri
