// The request model behind HttpRequest and the request-object roads of
// Http: verb, path, version, header fields, content type, charset,
// parameters and upload parts, body bytes or a body file; and the head it
// generates (start-line target, header fields in their fixed order, body
// kind) with the body as streamable segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_request_body.h"
#include "http/http_response.h"

namespace varnok {

class LogBase;

struct HttpRequestItem {
  std::string data;  // value or content bytes (UTF-8 for text items)
  std::string name;
  std::string contentType;
  bool isFile = false;     // content read from fileName (a local path) when sent
  std::string fileName;    // remote file name, or the local path of a file item
  std::vector<HttpField> subHeaders;
  bool isText = false;     // converted to the request charset in multipart bodies
  bool noEquals = false;   // written without "=" when the value is empty
};

// Body kinds of a generated head.
enum HttpBodyKind { kBodyNone = 0, kBodyMultipartForm = 1, kBodyParams = 2, kBodyFile = 3,
                    kBodyBytes = 4, kBodyMultipartOther = 5 };

struct HttpRequestHead {
  std::string target;                // path and query as written in the start line
  std::string hostValue;             // an explicit Host value, else empty
  std::vector<HttpField> fields;     // in order, Content-Type and Content-Length included
  size_t cookieSlot = 0;             // where the Cookie line goes among the fields
  int bodyKind = kBodyNone;
};

class HttpRequestModel {
 public:
  HttpRequestModel();

  // ---- record ----
  void setVerb(const std::string& v);
  const std::string& verb() const { return m_verb; }
  void setPath(const std::string& p);
  const std::string& path() const { return m_path; }
  std::string m_httpVersion = "1.1";
  std::string m_boundary;
  std::string m_charset;
  bool m_sendCharset = false;
  bool m_contentTypeSet = false;
  std::string m_contentType;
  std::string m_hostValue;
  std::vector<HttpField> m_fields;

  // ---- header fields ----
  void setHeaderField(const std::string& name, const std::string& value, bool keepEmpty);
  bool getHeaderField(const std::string& name, std::string& out) const;
  bool hasHeaderField(const std::string& name) const;
  void removeHeaderField(const std::string& name);
  // Replaces the field list by parsed header text (Host and Content-Type
  // stay in their own places).
  void loadHeaderText(const std::string& text);

  // ---- parameters and parts ----
  void addParam(const std::string& name, const std::string& value, bool noEquals = false);
  void removeParam(const std::string& name);
  void removeAllItems() { m_items.clear(); }
  bool getParam(const std::string& name, std::string& out) const;
  const std::vector<HttpRequestItem>& items() const { return m_items; }
  std::vector<HttpRequestItem>& items() { return m_items; }
  bool itemValue(size_t index, std::string& out, LogBase& log) const;
  void addPart(HttpRequestItem item) { m_items.push_back(std::move(item)); }
  bool addSubHeader(int index, const std::string& name, const std::string& value, LogBase& log);
  // Path and query parameters from a URL (every item removed first when
  // clearParams).
  bool setFromUrl(const std::string& url, bool clearParams, LogBase& log);

  // ---- body ----
  std::string m_bodyBytes;
  std::string m_bodyFile;
  int64_t m_fileOffset = 0;
  int64_t m_fileChunk = 0;

  // The parameter texts in the request charset.
  std::string urlEncodedParams() const;
  std::string plainParams() const;

  // ---- head generation ----
  bool hasMimeBody() const;
  int bodyKind() const;
  // The head and the body it announces. `uncommon` is the caller's
  // UncommonOptions text (SendQueryParamsInPath, BoundaryQuotes).
  bool generate(const std::string& uncommon, HttpRequestHead& head, HttpRequestBody& body,
                LogBase& log);
  // The header block as it would be written after the Host line (without
  // Content-Length and Cookie lines when `entire` asks for the editable
  // form of EntireHeader).
  static std::string fieldsText(const std::vector<HttpField>& fields);

 private:
  std::string inCharset(const std::string& utf8) const;
  bool multipart(const std::string& boundary, HttpRequestBody& body, LogBase& log);

  std::string m_verb = "GET";
  std::string m_path = "/";
  std::vector<HttpRequestItem> m_items;
};

// The charset-converted bytes of UTF-8 text; the UTF-8 itself for "utf-8",
// an empty name or a charset that is not known.
std::string utf8ToCharset(const std::string& utf8, const std::string& charset);

// A new multipart boundary.
std::string newMultipartBoundary();

}  // namespace varnok
