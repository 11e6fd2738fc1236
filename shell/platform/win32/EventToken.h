// WebView2.h includes "EventToken.h"; MinGW-w64 ships the same declarations as
// lower-case <eventtoken.h>, which a case-sensitive file system does not match.
#pragma once
#include <eventtoken.h>
