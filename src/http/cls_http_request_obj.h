// The public class behind the Python type HttpRequest: a request built
// piece by piece (verb, path, header fields, parameters, upload parts,
// body) and handed to Http's request-object methods, or rendered as the
// text or file it would be sent as.
#pragma once

#include <string>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "http/http_request_model.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;

class ClsHttpRequest : public ClsBase {
 public:
  static constexpr int kClassId = 9;
  static ClsHttpRequest* createNewCls();
  ClsHttpRequest();
  ~ClsHttpRequest() override;

  HttpRequestModel& model() { return m_req; }
  const std::string& urlText() const { return m_url; }
  // The whole request as bytes: start line, "Host: <host>", the fields and
  // the body.
  bool render(const std::string& host, std::string& head, HttpRequestBody& body, LogBase& log);

  void get_Boundary(XString& out);
  void put_Boundary(XString& v);
  void get_Charset(XString& out);
  void put_Charset(XString& v);
  void get_ContentType(XString& out);
  void put_ContentType(XString& v);
  void get_EntireHeader(XString& out);
  void put_EntireHeader(XString& v);
  void get_HttpVerb(XString& out);
  void put_HttpVerb(XString& v);
  void get_HttpVersion(XString& out);
  void put_HttpVersion(XString& v);
  int get_NumHeaderFields();
  int get_NumParams();
  void get_Path(XString& out);
  void put_Path(XString& v);
  bool get_SendCharset();
  void put_SendCharset(bool b);

  bool AddBdForUpload(XString& name, XString& remote, ClsBinData* bd, XString& contentType);
  bool AddBytesForUpload(XString& name, XString& remote, DataBuffer& bytes);
  bool AddBytesForUpload2(XString& name, XString& remote, DataBuffer& bytes, XString& contentType);
  bool AddFileForUpload(XString& name, XString& path);
  bool AddFileForUpload2(XString& name, XString& path, XString& contentType);
  void AddHeader(XString& name, XString& value);
  bool AddMwsSignature(XString& domain, XString& secretKey);
  void AddParam(XString& name, XString& value);
  bool AddStringForUpload(XString& name, XString& remote, XString& text, XString& charset);
  bool AddStringForUpload2(XString& name, XString& remote, XString& text, XString& charset,
                           XString& contentType);
  bool AddSubHeader(int index, XString& name, XString& value);
  bool GenerateRequestFile(XString& path);
  bool GenerateRequestText(XString& out);
  bool GetHeaderField(XString& name, XString& out);
  bool GetHeaderName(int index, XString& out);
  bool GetHeaderValue(int index, XString& out);
  bool GetParam(XString& name, XString& out);
  bool GetParamName(int index, XString& out);
  bool GetParamValue(int index, XString& out);
  bool GetUrlEncodedParams(XString& out);
  bool LoadBodyFromBd(ClsBinData* bd);
  bool LoadBodyFromBytes(DataBuffer& bytes);
  bool LoadBodyFromFile(XString& path);
  bool LoadBodyFromSb(ClsStringBuilder* sb, XString& charset);
  bool LoadBodyFromString(XString& text, XString& charset);
  void RemoveAllParams();
  bool RemoveHeader(XString& name);
  void RemoveParam(XString& name);
  void SetFromUrl(XString& url);
  bool StreamBodyFromFile(XString& path);
  bool StreamChunkFromFile(XString& path, XString& offset, XString& numBytes);
  void UseGet();
  void UseHead();
  void UsePost();
  void UsePostMultipartForm();
  void UsePut();
  void UseUpload();
  void UseUploadPut();
  void UseXmlHttp(XString& xml);

 private:
  bool addBinary(const char* method, XString& name, XString& remote, const std::string& bytes,
                 const std::string& contentType);
  bool addString(const char* method, XString& name, XString& remote, XString& text,
                 XString& charset, const std::string& contentType);
  bool addFile(const char* method, XString& name, XString& path, const std::string& contentType);
  bool bodyFromText(XString& text, XString& charset);

  HttpRequestModel m_req;
  std::string m_url;
};

}  // namespace varnok
