#pragma once
// Glob matching of attribute and node names: "*" matches any run of
// characters, "?" one character, "[...]" one character of a set ("[!...]"
// one outside it, "x-y" a range). The whole name must match the whole
// pattern; case-sensitive, no escape character.

namespace xtree {

// 1 when name matches pattern, else 0; a pattern whose set never closes
// matches nothing. A null text counts as empty.
int wildcard_match(const char* pattern, const char* name);

}  // namespace xtree
