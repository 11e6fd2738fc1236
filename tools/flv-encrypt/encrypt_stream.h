// The tag-by-tag encryption of an FLV stream, as flv-encrypt runs it: the file
// header is copied, each complete tag's payload encrypted, and a stream that
// ends inside a tag is copied to its end as it is (with a note on stderr).
#pragma once

#include <cstdio>
#include <string>

#include "sm4.h"

// False, with `error` set, for input that is not FLV or output that fails.
// `live` flushes the output after each tag.
bool lp_encrypt_stream(FILE* in, FILE* out, const LpSm4Key& key, bool live, std::string* error);
