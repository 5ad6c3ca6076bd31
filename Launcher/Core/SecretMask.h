#pragma once
// Command lines, login texts and report bodies carry keys, tokens and
// signatures. Before such a text is logged, the value of every secret-bearing
// name is replaced by "***"; every other character stays as it was. The forms
// recognised are those the launcher handles:
//   name=value  name:value        (query strings, the hall's and 360's pairs,
//                                  --name=value options)
//   "name":"value"  "name": value (JSON)
//   -NAME value                   (the game client's switches)
// A value ends at "&", ",", white space or a quote (a quoted value at its
// closing quote); a switch's value is one argument of the command line,
// quoted by its rules or not. Names are matched whole and without regard to case:
// key, openkey, pfkey, token, clienttoken, client_token, tk, sign, signature,
// auth, auth_key, authkey, st, appkey. The texts that are sent stay whole: only the
// logged copy is masked. Pure functions, safe from any thread.
#include <string>
#include <string_view>

std::string MaskSecrets(std::string_view text);
std::wstring MaskSecrets(std::wstring_view text);
