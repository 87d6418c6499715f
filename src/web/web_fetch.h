// The body-less GET of the feed and crawler types: one request through the
// object's own HTTP engine (its pool, cookies, cache, redirects and limits),
// the body decoded to text by its charset, and a status of 400 or more a
// failure, as the HTTP client's text requests report it.
#pragma once

#include <string>

#include "http/cls_http.h"

namespace varnok {

class ProgressEvent;

// Feeds and the archive builder's files stop at 64 MiB after un-gzip.
constexpr unsigned kMaxFeedBytes = 64u << 20;

struct WebFetchResult {
  bool completed = false;  // a final response was read in full
  bool fromCache = false;
  int status = 0;
};

// GETs `url` into `text` (UTF-8). `maxBody` bounds the body after un-gzip
// (0: the engine's MaxResponseSize); the body is dropped past it.
bool httpRequestStr(ClsHttp& http, const std::string& url, std::string& text, ProgressEvent* pev,
                    LogBase& log, WebFetchResult* result = nullptr, unsigned maxBody = 0);

// Bytes, not decoded; the same rules.
bool httpRequestBytes(ClsHttp& http, const std::string& url, std::string& bytes, ProgressEvent* pev,
                      LogBase& log, WebFetchResult* result = nullptr, unsigned maxBody = 0);

}  // namespace varnok
