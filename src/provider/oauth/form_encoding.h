// application/x-www-form-urlencoded, as the sign-in's forms and authorization address are
// sent: the encoding of one text, and the address form in which every space travels as
// "%20".
#pragma once

#include <string>
#include <string_view>

namespace quarlane::provider::oauth {

// ASCII letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX"
// (upper-case hex).
std::string form_encode(std::string_view text);
// "+" becomes "%20" everywhere in `text`.
std::string replace_plus_with_percent20(std::string_view text);

}  // namespace quarlane::provider::oauth
