// The body-less GET of the feed and crawler types: one request through the
// object's own HTTP road (_clsHttp: its pool, cookies, cache, redirects and
// limits) with the object's progress settings.
#pragma once

#include <string>

#include "http/cls_http_base.h"

namespace varnok {

class ProgressEvent;

// Feeds and the archive builder's files stop at 64 MiB after un-gzip.
constexpr unsigned kMaxFeedBytes = 64u << 20;

// GETs `url` into `text` (UTF-8, by the response charset). `maxBody` bounds
// the body after un-gzip (0: the object's MaxResponseSize). False without a
// full response or with a status of 400 or more.
bool fetchText(_clsHttp& http, const std::string& url, std::string& text, ProgressEvent* pev,
               LogBase& log, HttpRequestOutcome* result = nullptr, unsigned maxBody = 0);

}  // namespace varnok
